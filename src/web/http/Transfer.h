// The one transfer loop of both HTTP clients: a request, its relocations followed hop by hop, a POST
// going on as a GET after 301/302/303, the limits of time and size, the waiting hook and abort.
// Internal to src/web/http.
//
// No exception crosses libcurl: libcurl's callbacks catch what the party throws, keep it, and end the
// transfer by their return value; Run throws it again once libcurl is out of the transfer, so the
// handle stays usable for the next exchange.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "web/http/CurlHolder.h"
#include "web/http/HttpLimits.h"
#include "web/http/ReplyHead.h"
#include "web/http/UrlParts.h"

// How a client runs its exchanges.
struct TExchangeRules {
  std::vector<std::string> Schemes{"http"};  // the schemes that may be fetched, lower case
  long RefusedSchemeStatus = 0;              // the status an address of another scheme leaves
  bool FollowRelocations = true;
  int MaxRelocations = 5;                    // relocations followed in one exchange
  bool FailPastMaxRelocations = true;        // else one more relocation reply ends the exchange as its final reply
  bool (*StatusSucceeds)(long Status) = nullptr;  // the final statuses that are no failure
  THttpLimits Limits;                        // MaxBodySize counts received bytes here
  int TickMs = 50;                           // how often the waiting loop looks at the party and the clocks
  bool HeadOnly = false;                     // HEAD requests instead of GET (no body comes)
};

// The client's side of one exchange.
class TExchangeParty {
public:
  virtual ~TExchangeParty() = default;
  // A hop to Parts begins: set its request headers on Curl and forget what the last hop left.
  virtual void BeginHop(TCurlHolder& Curl, const TUrlParts& Parts, bool Post) = 0;
  // The body of a reply that is not a relocation being followed begins, with this head.
  virtual void BodyBegins(const TReplyHead&) {}
  // Bytes of that body, in order. Throw to end the exchange.
  virtual void WriteBody(const char* Data, size_t Size) = 0;
  // A hop's reply came whole. The party may take the head over (it is not used again).
  virtual void HopEnded(TReplyHead& Head) = 0;
  // The exchange goes on at Url (after HopEnded of the relocation reply).
  virtual void RelocationFollowed(const std::string& /*Url*/) {}
  // The final reply passed the status rules: complete what its body still owes.
  virtual void FinishBody() {}
  // Called about every TickMs while the exchange waits; false aborts it.
  virtual bool KeepWaiting() { return true; }
};

// One easy handle and the exchange that runs on it. Run drives it alone in its own multi handle (whose
// connection cache keeps connections for the next exchange); a loop that drives many transfers on one
// multi handle of its own (TMultiFetch) takes the exchange step by step instead: Begin, then, while a
// hop runs, Watch, and HopDone when libcurl has ended it.
class TTransfer {
public:
  TTransfer();
  TTransfer(const TTransfer&) = delete;
  TTransfer& operator=(const TTransfer&) = delete;

  CURL* Handle() const { return Curl.Handle(); }

  // Runs the exchange for Url: a GET, or a POST of Body. Throws EHttpError when it fails (a
  // transport error, a refused address, a limit, an abort, a final status that StatusSucceeds
  // refuses) or what the party threw.
  void Run(std::string Url, bool Post, std::string Body, const TExchangeRules& Rules, TExchangeParty& Party);
  // Wakes the waiting loop at once, so that it asks KeepWaiting. Any thread.
  void Wake();

  // Step by step. Begin sets the first hop of the exchange up on the handle; the caller then runs the
  // handle in its multi handle. Throws as Run does (Body is kept by the transfer until the next
  // exchange, as libcurl points at it).
  void Begin(std::string Url, bool Post, std::string Body, const TExchangeRules& Rules, TExchangeParty& Party);
  // While a hop runs, at least every TickMs: throws when the exchange has to end now (the party
  // threw or stopped waiting, a time limit passed); the caller then takes the handle out.
  void Watch();
  // libcurl ended the hop with Result and the caller took the handle out of its multi handle. True
  // when the exchange goes on with the next hop, set up on the handle; false when it is complete.
  // Throws as Run does.
  bool HopDone(CURLcode Result);

private:
  // Sets the hop to Url up on the handle and forgets what the last hop left.
  void BeginHop();
  // One hop in the transfer's own multi handle, to its end: libcurl's result. Throws as Watch does.
  CURLcode RunHop();
  bool Follows(const TReplyHead& Head) const;
  // "cannot connect to host:port: connection refused", for the running hop.
  std::string ConnectFailure() const;
  // One line on any other failed hop: libcurl's own text, except where a plainer one says what
  // happened ("cannot resolve host example.invalid").
  std::string TransportErrorText(CURLcode Result) const;
  bool Allows(const std::string& Scheme) const;
  // Whether the running hop made a connection and waits for the TLS handshake on it to end.
  bool HandshakePending() const;
  // The callbacks' side: each catches everything, keeps it in Failure and ends the transfer.
  void Fail(std::exception_ptr Error);
  size_t OnHeader(const char* Data, size_t Bytes);
  size_t OnBody(const char* Data, size_t Bytes);
  static size_t HeaderCallback(char* Data, size_t Size, size_t Count, void* Self);
  static size_t WriteCallback(char* Data, size_t Size, size_t Count, void* Self);
  static int SocketCallback(void* Self, curl_socket_t Socket, curlsocktype Purpose);
  static int ProgressCallback(void* Self, curl_off_t, curl_off_t, curl_off_t, curl_off_t UploadNow);

  TCurlHolder Curl;
  TCurlMultiHolder Multi;
  // The POST body of the running exchange: libcurl points at it while the handle exists, so it
  // belongs to the handle's owner.
  std::string PostBody;

  // The running exchange.
  const TExchangeRules* Rules = nullptr;
  TExchangeParty* Party = nullptr;
  std::string Url;  // of the running hop
  std::string HopServer;  // its "host:port"
  bool Post = false;
  int Relocations = 0;
  // The running hop.
  TReplyHead Head;
  bool HeadComplete = false;
  bool BodyStarted = false;
  bool KeepBody = true;
  int64_t BodyBytes = 0;
  size_t HeadBytes = 0;
  curl_off_t Uploaded = 0;
  curl_socket_t HopSocket = -1;  // the socket that the running hop made, if it made one
  std::chrono::steady_clock::time_point ExchangeStart, HopStart, LastTraffic;
  std::exception_ptr Failure;
};
