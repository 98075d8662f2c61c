/*
 * Inflates a body that arrives in pieces of any size. Feed holds back a lone first byte of a
 * "deflate" body, since Start needs two to choose the format; after that the bytes go through
 * Inflate to Output at once. Finish must follow the last Feed, as only it notices data that was
 * cut short.
 */
#include "web/http/Inflater.h"

#include <zlib.h>

#include <algorithm>

#include "scan/AsciiCase.h"
#include "web/http/HttpError.h"

namespace {

// zlib counts its input and output in 32 bits: longer bodies go in pieces of this size.
constexpr size_t InputPiece = size_t{1} << 20;
constexpr size_t OutputPiece = 64 * 1024;

}  // namespace

struct TInflater::TStream {
  z_stream Z{};
  bool Initialized = false;
  ~TStream() {
    if (Initialized) inflateEnd(&Z);
  }
};

TInflater::TInflater(std::string_view Encoding)
    : Z(std::make_unique<TStream>()), Deflate(LowerCase(Encoding) == "deflate") {}

TInflater::~TInflater() = default;

void TInflater::Start(const TOutput& Output) {
  int WindowBits = 15 + 16;  // gzip
  if (Deflate) {
    const auto B0 = static_cast<unsigned char>(FirstBytes[0]);
    const auto B1 = FirstBytes.size() > 1 ? static_cast<unsigned char>(FirstBytes[1]) : 0u;
    // A zlib header has method 8 in its low four bits and is a multiple of 31 as a big-endian
    // number: 0x78 0x9C is 30876 = 31 * 996, so 15 is used. Anything else is taken as raw deflate,
    // which zlib selects by the negative value.
    const bool ZlibHeader = (B0 & 0x0f) == Z_DEFLATED && ((B0 << 8) | B1) % 31 == 0;
    WindowBits = ZlibHeader ? 15 : -15;
  }
  const int Result = inflateInit2(&Z->Z, WindowBits);
  if (Result != Z_OK) throw EDecompressionError(Result);
  Z->Initialized = true;
  Started = true;
  const std::string Held = std::move(FirstBytes);
  FirstBytes.clear();
  Inflate(Held, Output);
}

void TInflater::Feed(std::string_view Compressed, const TOutput& Output) {
  if (Compressed.empty() || Ended) return;
  AnyInput = true;
  if (!Started && Deflate && FirstBytes.size() + Compressed.size() < 2) {
    FirstBytes.append(Compressed);
    return;
  }
  if (!Started) {
    FirstBytes.append(Compressed);
    Start(Output);
    return;
  }
  Inflate(Compressed, Output);
}

void TInflater::Inflate(std::string_view Compressed, const TOutput& Output) {
  char Buffer[OutputPiece];
  z_stream& S = Z->Z;
  while (!Compressed.empty() && !Ended) {
    const size_t Piece = std::min(Compressed.size(), InputPiece);
    S.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Compressed.data()));
    S.avail_in = static_cast<uInt>(Piece);
    do {
      S.next_out = reinterpret_cast<Bytef*>(Buffer);
      S.avail_out = sizeof Buffer;
      int Result = inflate(&S, Z_NO_FLUSH);
      // No preset dictionary is ever supplied, so a stream that asks for one cannot be decoded.
      if (Result == Z_NEED_DICT) Result = Z_DATA_ERROR;
      if (Result != Z_OK && Result != Z_STREAM_END && Result != Z_BUF_ERROR) throw EDecompressionError(Result);
      const size_t Produced = sizeof Buffer - S.avail_out;
      if (Produced > 0) Output(std::string_view(Buffer, Produced));
      if (Result == Z_STREAM_END) Ended = true;
      // A full buffer may leave output pending inside zlib, so the loop goes on even without
      // input. If nothing was pending, that extra call gives Z_BUF_ERROR, which is no failure
      // here.
      if (Result == Z_BUF_ERROR && S.avail_out != 0) break;  // needs more input
    } while (!Ended && (S.avail_in > 0 || S.avail_out == 0));
    Compressed.remove_prefix(Piece);
  }
}

void TInflater::Finish(const TOutput& Output) {
  if (!AnyInput) return;
  if (!Started) Start(Output);  // a "deflate" body of one byte
  if (!Ended) throw EDecompressionError(Z_BUF_ERROR);
}
