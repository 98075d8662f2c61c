// What a caller may hand to a request-object download: a cookie store shared across calls, TLS
// settings, and a body decompressor. None of them is owned by the toolkit.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "web/http/HttpError.h"

// A cookie store that outlives single downloads: every download given the same store sees the cookies
// that earlier replies set (kept by libcurl's cookie engine in a share handle). Thread-safe.
class TIdCookieManager {
public:
  TIdCookieManager();
  ~TIdCookieManager();
  TIdCookieManager(const TIdCookieManager&) = delete;
  TIdCookieManager& operator=(const TIdCookieManager&) = delete;

  // The HTTP layer's hold on the store (libcurl's share handle and its locks).
  struct TShare;
  TShare& Share() const { return *FShare; }

private:
  std::unique_ptr<TShare> FShare;
};

// TLS settings for the connections of one download, or of a client that speaks TLS. The peer's
// chain must lead to a trusted authority and its certificate must name the host (a DNS name, or the
// IP address of an address given by IP); the trusted authorities are the system's store (Debian's
// ca-certificates). CAFile adds the authorities of a PEM file to the store's, CAPath a folder of
// hashed certificates. Checking is turned off only by setting VerifyPeer to false explicitly.
// A failed check fails the download with one of the reasons "certificate not trusted", "certificate
// is for another host", "certificate expired"; any other failed handshake with "TLS handshake failed".
class TIdSSLIOHandlerSocketOpenSSL {
public:
  std::string CAFile;     // PEM file of further trusted authorities, or ""
  std::string CAPath;     // folder of further hashed trusted authorities, or ""
  bool VerifyPeer = true;

  bool operator==(const TIdSSLIOHandlerSocketOpenSSL&) const = default;
};

// How a client speaks TLS: whether the stream client serves "https" at all, the certificate rules
// (above), and whether HTTP/2 is offered.
struct TTlsSettings {
  // The stream client refuses "https" addresses (status 501) unless Enabled; request-object downloads
  // speak TLS whatever it says.
  bool Enabled = false;
  TIdSSLIOHandlerSocketOpenSSL Certificates;
  // Over TLS the stream client offers HTTP/2 by ALPN besides HTTP/1.1, and the server chooses; false:
  // HTTP/1.1 only. Plain "http", and the request-object downloads, always speak HTTP/1.1.
  bool OfferHttp2 = true;

  bool operator==(const TTlsSettings&) const = default;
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
