// A request-object download that says what happened (TMyHTML::Download): the status, the address the
// reply finally came from, its header lines, its body as text, and why it failed. The four GetWebCode
// overloads answer a failure with nothing; a program that must tell an empty page, an error status
// and a refused connection apart asks this.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TIdCookieManager;
class TIdSSLIOHandlerSocketOpenSSL;
class TIdCompressorZLib;

// What to ask for, as the request-object GetWebCode takes it: the texts are trimmed, Post non-empty
// makes a POST of its ANSI bytes, Cookie "" sends none, the three objects may be absent.
struct TDownloadRequest {
  std::u16string Url;
  std::u16string Referer;
  std::u16string Post;
  std::u16string Cookie;
  std::u16string ContentType;
  std::u16string UserAgent;               // empty: the toolkit's own
  bool Head = false;                      // a HEAD request: the reply's header lines, no body
  bool AnyStatus = false;                 // an error status's page is the answer too (Status tells)
  std::vector<std::u16string> Headers;    // further header lines, "Name: value" (TRequestObjectCall)
  TIdCookieManager* CookieManager = nullptr;
  TIdSSLIOHandlerSocketOpenSSL* Tls = nullptr;
  TIdCompressorZLib* Compressor = nullptr;
};

struct TDownloadResult {
  // The status of the last reply received whole (an error status included); 0 when none came.
  long Status = 0;
  // The address asked last: the request's, or where the last relocation led.
  std::u16string Location;
  // The header lines of the last reply received, "Name: value", as the ANSI code page reads them.
  std::vector<std::u16string> Headers;
  // The body as text (decoded as GetWebCode decodes it); empty when the download failed.
  std::u16string Body;
  // Why the download failed, one line in UTF-8 ("HTTP 404", "cannot connect to 127.0.0.1:8080:
  // connection refused"); empty when it succeeded, an empty body included.
  std::string Error;

  bool Ok() const { return Error.empty(); }
};

// Whether Error (TDownloadResult::Error) says that a TLS connection failed: a certificate that did not
// pass its check ("certificate not trusted", "certificate is for another host", "certificate
// expired") or a failed handshake ("TLS handshake failed").
bool IsTlsFailure(std::string_view Error);
