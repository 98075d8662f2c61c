// Inflating a "deflate" or "gzip" body piece by piece, as it arrives. Internal to src/web/http.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TInflater {
public:
  // Receives inflated bytes, in pieces; may throw to stop the inflation (a size limit does).
  using TOutput = std::function<void(std::string_view Plain)>;

  // Encoding is "deflate" (zlib format, or raw deflate data without the zlib header, which some
  // servers send), "gzip" or "x-gzip", in any letter case.
  explicit TInflater(std::string_view Encoding);
  ~TInflater();
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;

  // Inflates the next bytes of the body, of any length, handing the result to Output. Bytes after the
  // end of the compressed data are ignored. Throws EDecompressionError when zlib rejects the data.
  void Feed(std::string_view Compressed, const TOutput& Output);
  // The body has ended: throws EDecompressionError (Z_BUF_ERROR) when the compressed data was cut
  // short. A body without any bytes is no error.
  void Finish(const TOutput& Output);

private:
  void Start(const TOutput& Output);
  void Inflate(std::string_view Compressed, const TOutput& Output);

  struct TStream;
  std::unique_ptr<TStream> Z;
  bool Deflate;              // "deflate": zlib format or raw, told apart by the first two bytes
  bool Started = false;      // zlib is set up
  bool Ended = false;        // the compressed data ended
  bool AnyInput = false;
  std::string FirstBytes;    // the first bytes of a "deflate" body, until there are two
};
