// The request-object exchange: a fresh client for one call, with cookies, redirects, TLS and optional
// decompression; the request headers go out in a fixed order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "web/http/HttpLimits.h"
#include "web/http/ReplyHead.h"

class TIdCookieManager;
class TIdSSLIOHandlerSocketOpenSSL;
class TIdCompressorZLib;

// What one request-object exchange sends, already trimmed and encoded, and how it waits. CR, LF and
// NUL in the texts that go into header lines are dropped there, so that text from outside cannot add
// lines of its own to a request.
struct TRequestObjectCall {
  std::string Url;          // UTF-8
  std::string Referer;      // "" for none
  bool Post = false;
  std::string Body;         // ANSI bytes of the POST body
  std::string Cookie;       // the caller's cookie text, "" for none
  std::string ContentType;  // "" for none, or the form type when Post
  bool RequestedWith = true;  // send "X-Requested-With: XMLHttpRequest"
  std::string UserAgent;     // "" for the request object's own
  bool Head = false;         // a HEAD request (no POST): the reply's head only
  bool AnyStatus = false;    // a final reply of any status is the answer (else only 2xx succeeds)
  // Further header lines, "Name: value"; one replaces the line of the same name (in any letter case)
  // that the exchange would send, and "Name:" with no value sends none of that name.
  std::vector<std::string> ExtraHeaders;
  TIdCookieManager* CookieManager = nullptr;
  const TIdSSLIOHandlerSocketOpenSSL* Tls = nullptr;
  TIdCompressorZLib* Compressor = nullptr;
  // Called at least every 50 ms while the exchange waits on the network; may be empty.
  std::function<void()> IdleHook;
  THttpLimits Limits;
};

// How far an exchange came. Kept up to date while it runs, so that a failed exchange still tells
// which reply ended it.
struct TRequestObjectReply {
  TReplyHead Head;       // of the last reply received whole; Status 0 while none has come
  std::string Location;  // the address asked last: Call.Url, or where the last relocation led
};

// Runs one exchange with its redirects. The body of the final reply is written to Target from its
// current position on (inflated as it arrives when a compressor is given); when a redirect is
// followed, Target is cut back to that position first. Reply ends up with the head of the final
// reply. Throws EHttpError on any failure (a limit passed, by the body as received or as inflated,
// included) and EDecompressionError when the body cannot be inflated; what the Target throws is
// passed on.
void RunRequestObjectExchange(const TRequestObjectCall& Call, TStream& Target, TRequestObjectReply& Reply);
