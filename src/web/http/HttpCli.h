// The stream client: one long-lived HTTP/1.1 client over a reused libcurl handle. It keeps its
// connection open between requests, so the next request to the same scheme, host and port goes over
// the same connection. Plain "http" only unless Tls.Enabled; relocations are followed (at most
// LocationChangeMaxCount); a request without traffic for Limits.StallTimeoutMs is aborted; Abort stops
// a running request from any thread.
//
//   THttpCli Client;
//   Client.URL = u"http://127.0.0.1:8080/page";
//   TMemoryStream Body;
//   Client.RcvdStream = &Body;
//   Client.Get();                       // throws EHttpError on failure
//   Client.Location();                  // the address finally fetched
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "web/http/HttpLimits.h"
#include "web/http/IdHTTPStandins.h"

struct TReplyHead;

class THttpCli {
public:
  THttpCli();
  ~THttpCli();
  THttpCli(const THttpCli&) = delete;
  THttpCli& operator=(const THttpCli&) = delete;

  // Settings, kept between requests.
  std::string RequestVer = "1.0";  // "1.0" or "1.1"
  std::u16string Agent;
  std::u16string Accept = u"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
  std::u16string ContentTypePost = u"application/x-www-form-urlencoded";
  // Further header lines of every request, "Name: value": one replaces the line of the same name that
  // the client would send, "Name:" sends none of that name (AddHeaderLines).
  std::vector<std::u16string> ExtraHeaders;
  bool FollowRelocation = true;
  int LocationChangeMaxCount = 5;
  // Past a limit a request fails. A request during which nothing arrives or leaves for
  // StallTimeoutMs (30 s) is aborted; the others are off (0) until set.
  THttpLimits Limits{.StallTimeoutMs = DefaultStallTimeoutMs};
  static constexpr int32_t DefaultStallTimeoutMs = 30000;
  // "https": refused like any other scheme but "http" (status 501) unless Tls.Enabled. With it the
  // peer is checked as Tls.Certificates says (checks on, the system's store), and HTTP/2 is offered
  // by ALPN unless Tls.OfferHttp2 is false. Plain "http" requests stay HTTP/RequestVer.
  TTlsSettings Tls;

  // The current request.
  std::u16string URL;
  std::u16string Reference;  // sent as "Referer" when not empty
  TStream* RcvdStream = nullptr;  // receives the body at its position; may be none
  TStream* SendStream = nullptr;  // the POST body from its position on; none sends an empty body

  // Run a request and wait for its end. Throw EHttpError when it fails: a transport error, a failed
  // TLS handshake, an address of a scheme not served, an abort, the idle timeout, too many relocations, or a final status of 400 or
  // above other than 401 and 407. A POST relocated with 301, 302 or 303 goes on as a GET.
  void Get();
  void Post();
  // Stops the running request (it then fails); on an idle client only resets the abort state.
  // May be called from any thread.
  void Abort();
  // True while a request runs.
  bool IsBusy() const { return RunState.load() != TRun::Idle; }

  // Of the last request: the address finally fetched, the final reply's status line and header lines
  // (status line first), its status (that of a reply whose body began, even when the request failed
  // while the body arrived; 0 when no final reply came).
  const std::u16string& Location() const { return FLocation; }
  const TStringList& RcvdHeader() const;
  int StatusCode() const { return FStatusCode; }
  // Why the last request failed, in one line; empty when it succeeded.
  const std::string& LastError() const { return FLastError; }
  // The final reply's Content-Type value; "" when it had none or no reply came.
  std::string ContentType() const;

private:
  class TExchange;
  void DoRequest(bool IsPost);

  // Idle, running, or running with an abort asked for: one atomic, so that an abort that arrives
  // once the request counts as running cannot be lost.
  enum class TRun { Idle, Running, AbortAsked };
  // libcurl's handles, made by the first request (so that a client that never sends one does not load
  // libcurl) and kept for the client's life; MadeExchange lets Abort reach them from another thread.
  std::unique_ptr<TExchange> Exchange;
  std::atomic<TExchange*> MadeExchange{nullptr};
  std::atomic<TRun> RunState{TRun::Idle};
  std::u16string FLocation;
  // The final reply's head as received; turned into text only when someone asks for it, as most
  // callers never do.
  bool FHeadReceived = false;  // of a reply whose exchange completed
  std::unique_ptr<TReplyHead> FHead;
  mutable TStringList FRcvdHeader;
  mutable bool FRcvdHeaderStale = false;
  int FStatusCode = 0;
  std::string FLastError;
};
