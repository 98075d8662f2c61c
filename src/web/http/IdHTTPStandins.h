// What a caller may hand to a request-object download: a cookie store shared across calls, TLS
// settings, and a body decompressor. None of them is owned by the toolkit.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/http/HttpError.h"

// A cookie store that outlives single downloads: every download given the same store sees the cookies
// that earlier replies set (kept by libcurl's cookie engine in a share handle). Thread-safe.
class TIdCookieManager {
public:
  TIdCookieManager();
  ~TIdCookieManager();
  TIdCookieManager(const TIdCookieManager&) = delete;
  TIdCookieManager& operator=(const TIdCookieManager&) = delete;

  // The cookies held, one line each in the Netscape cookie file format.
  std::vector<std::string> CookieLines() const;

  // The HTTP layer's hold on the store (libcurl's share handle and its locks).
  struct TShare;
  TShare& Share() const { return *FShare; }

private:
  std::unique_ptr<TShare> FShare;
};

// TLS settings for the connections of one download. The peer's certificate and name are checked by
// default, against the system's CA store unless a CA file or folder is named here. Verification is
// turned off only by setting VerifyPeer to false explicitly.
class TIdSSLIOHandlerSocketOpenSSL {
public:
  std::string CAFile;     // PEM file of trusted certificates, or ""
  std::string CAPath;     // folder of hashed trusted certificates, or ""
  bool VerifyPeer = true;
};

// Inflates "deflate" (zlib format, or raw deflate without a zlib header) and "gzip" bodies with zlib.
// A download given one announces "deflate, gzip, identity" and decodes what comes back.
class TIdCompressorZLib {
public:
  // Body is the received body with the content coding Encoding ("deflate", "gzip"; any other is
  // returned unchanged). Throws EDecompressionError when zlib rejects the data or it ends early.
  std::string Decompress(std::string_view Body, std::string_view Encoding) const;
  // True when Decompress undoes Encoding.
  static bool Handles(std::string_view Encoding);
};
