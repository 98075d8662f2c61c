#include "web/http/Transfer.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "web/http/HttpError.h"
#include "web/http/TlsRules.h"

namespace {

using Clock = std::chrono::steady_clock;

// The header block of one reply may hold at most this many bytes; a longer one ends the exchange.
constexpr size_t MaxHeadBytes = 1 << 20;

bool Passed(Clock::time_point Since, Clock::time_point Now, int32_t LimitMs) {
  return LimitMs > 0 && Now - Since > std::chrono::milliseconds(LimitMs);
}

// libcurl takes its proxy from http_proxy, https_proxy and all_proxy, as users expect, and skips it for
// the hosts of no_proxy (or NO_PROXY). Loopback never goes through a proxy: 127.0.0.1, localhost and
// ::1 join that list. Setting the list replaces libcurl's own reading of no_proxy, so it is read here.
std::string NoProxyHosts() {
  const char* Given = std::getenv("no_proxy");
  if (Given == nullptr || *Given == '\0') Given = std::getenv("NO_PROXY");
  std::string Hosts = Given != nullptr ? Given : "";
  if (Hosts == "*") return Hosts;
  if (!Hosts.empty()) Hosts += ",";
  return Hosts + "127.0.0.1,localhost,::1";
}

}  // namespace

TTransfer::TTransfer() {
  CURL* Easy = Curl.Handle();
  curl_easy_setopt(Easy, CURLOPT_FOLLOWLOCATION, 0L);  // relocations are followed hop by hop below
  curl_easy_setopt(Easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(Easy, CURLOPT_HEADERFUNCTION, &TTransfer::HeaderCallback);
  curl_easy_setopt(Easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(Easy, CURLOPT_WRITEFUNCTION, &TTransfer::WriteCallback);
  curl_easy_setopt(Easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(Easy, CURLOPT_XFERINFOFUNCTION, &TTransfer::ProgressCallback);
  curl_easy_setopt(Easy, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(Easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(Easy, CURLOPT_SOCKOPTFUNCTION, &TTransfer::SocketCallback);
  curl_easy_setopt(Easy, CURLOPT_SOCKOPTDATA, this);
}

void TTransfer::Wake() { curl_multi_wakeup(Multi.Handle()); }

bool TTransfer::Allows(const std::string& Scheme) const {
  return std::find(Rules->Schemes.begin(), Rules->Schemes.end(), Scheme) != Rules->Schemes.end();
}

bool TTransfer::Follows(const TReplyHead& Reply) const {
  return Rules->FollowRelocations && IsRelocationStatus(Reply.Status) && !Reply.Header("Location").empty();
}

void TTransfer::Run(std::string AUrl, bool APost, std::string Body, const TExchangeRules& ARules,
                    TExchangeParty& AParty) {
  // The body stays where libcurl was told it is until the next exchange replaces both.
  struct TForgetBody {
    CURL* Easy;
    ~TForgetBody() {
      curl_easy_setopt(Easy, CURLOPT_POSTFIELDS, nullptr);
      curl_easy_setopt(Easy, CURLOPT_HTTPGET, 1L);
    }
  } ForgetBody{Curl.Handle()};
  Begin(std::move(AUrl), APost, std::move(Body), ARules, AParty);
  while (HopDone(RunHop())) {
  }
}

void TTransfer::Begin(std::string AUrl, bool APost, std::string Body, const TExchangeRules& ARules,
                      TExchangeParty& AParty) {
  Rules = &ARules;
  Party = &AParty;
  Url = std::move(AUrl);
  Post = APost;
  Relocations = 0;
  ExchangeStart = Clock::now();
  CURL* Easy = Curl.Handle();
  if (!Post) curl_easy_setopt(Easy, CURLOPT_POSTFIELDS, nullptr);
  PostBody = std::move(Body);
  curl_easy_setopt(Easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<int32_t>(0, Rules->Limits.ConnectTimeoutMs)));
  const std::string NoProxy = NoProxyHosts();
  curl_easy_setopt(Easy, CURLOPT_NOPROXY, NoProxy.c_str());  // libcurl keeps a copy
  BeginHop();
}

void TTransfer::BeginHop() {
  CURL* Easy = Curl.Handle();
  // The scheme as the address names it, before the parser may take "mailto:a@b" for a host with a
  // user name; an address that names none is "http".
  const std::string Named = SchemeOf(Url);
  if (!Named.empty() && !Allows(Named)) throw EHttpError("refused scheme: " + Named, Rules->RefusedSchemeStatus);
  TUrlParts Parts;
  if (!ParseUrl(Url, Parts) || (!Named.empty() && Parts.Scheme != Named)) throw EHttpError("not an address: " + Url);
  if (!Allows(Parts.Scheme)) throw EHttpError("refused scheme: " + Parts.Scheme, Rules->RefusedSchemeStatus);
  Party->BeginHop(Curl, Parts, Post);
  HopServer = Parts.Host + ":" + std::to_string(Parts.Port);
  curl_easy_setopt(Easy, CURLOPT_URL, Parts.Url.c_str());
  if (Post) {
    curl_easy_setopt(Easy, CURLOPT_POST, 1L);
    curl_easy_setopt(Easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(PostBody.size()));
    curl_easy_setopt(Easy, CURLOPT_POSTFIELDS, PostBody.data());
  } else {
    curl_easy_setopt(Easy, CURLOPT_HTTPGET, 1L);  // which also turns CURLOPT_NOBODY off
    if (Rules->HeadOnly) curl_easy_setopt(Easy, CURLOPT_NOBODY, 1L);
  }
  Head = TReplyHead();
  HeadComplete = false;
  BodyStarted = false;
  KeepBody = true;
  BodyBytes = 0;
  HeadBytes = 0;
  Failure = nullptr;
  HopStart = LastTraffic = Clock::now();
  Uploaded = 0;
  HopSocket = -1;
  Curl.ClearError();
}

std::string TTransfer::TransportErrorText(CURLcode Result) const {
  if (std::string Tls = TlsFailureText(Curl.Handle(), Result, Curl.ErrorText(Result)); !Tls.empty()) return Tls;
  TUrlParts Parts;
  if (!ParseUrl(Url, Parts)) return Curl.ErrorText(Result);
  switch (Result) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "cannot resolve host " + Parts.Host;
    default:
      return Curl.ErrorText(Result);
  }
}

bool TTransfer::HopDone(CURLcode Result) {
  if (Failure) std::rethrow_exception(Failure);
  if (Result == CURLE_COULDNT_CONNECT) throw EHttpError(ConnectFailure());
  if (Result != CURLE_OK) throw EHttpError(TransportErrorText(Result));
  // libcurl takes a connection closed inside the header block for the end of a reply.
  if (!HeadComplete) throw EHttpError("the reply ended inside its header block");

  const long Status = Head.Status;
  const bool Follow = Follows(Head);
  const std::string Location = Follow ? Head.Header("Location") : std::string();
  Party->HopEnded(Head);
  if (Follow) {
    if (++Relocations > Rules->MaxRelocations) {
      if (Rules->FailPastMaxRelocations) throw EHttpError("too many relocations", Status);
      return false;  // the relocation reply is the final reply, without a body
    }
    char* Next = nullptr;
    if (curl_easy_getinfo(Curl.Handle(), CURLINFO_REDIRECT_URL, &Next) != CURLE_OK || Next == nullptr) {
      // libcurl makes no address of a Location whose scheme it is told not to fetch.
      const std::string Scheme = SchemeOf(Location);
      if (!Scheme.empty() && !Allows(Scheme))
        throw EHttpError("relocation to a refused scheme: " + Scheme, Rules->RefusedSchemeStatus);
      throw EHttpError("unusable relocation", Status);
    }
    Url = Next;
    if (Post && Status <= 303) Post = false;  // 301, 302, 303: on as a GET
    Party->RelocationFollowed(Url);
    BeginHop();
    return true;
  }
  // The status alone: the reason phrase is the server's text, which a message passes on unchecked.
  if (Rules->StatusSucceeds != nullptr && !Rules->StatusSucceeds(Status))
    throw EHttpError("HTTP " + std::to_string(Status), Status);
  Party->FinishBody();
  return false;
}

std::string TTransfer::ConnectFailure() const {
  long OsError = 0;
  curl_easy_getinfo(Curl.Handle(), CURLINFO_OS_ERRNO, &OsError);
  std::string Why = OsError != 0 ? std::strerror(static_cast<int>(OsError)) : "no connection";
  if (!Why.empty()) Why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(Why[0])));
  return "cannot connect to " + HopServer + ": " + Why;
}

void TTransfer::Watch() {
  const char* Stopped = nullptr;
  try {
    if (!Party->KeepWaiting()) Stopped = "aborted";
  } catch (...) {
    Fail(std::current_exception());
  }
  const auto Now = Clock::now();
  if (Passed(LastTraffic, Now, Rules->Limits.StallTimeoutMs)) Stopped = "timed out";
  if (!HeadComplete && Passed(HopStart, Now, Rules->Limits.HeadTimeoutMs))
    Stopped = "the reply's header block took too long";
  if (Passed(ExchangeStart, Now, Rules->Limits.TotalTimeoutMs)) Stopped = "the download took too long";
  if (Failure) std::rethrow_exception(Failure);
  if (Stopped == nullptr) return;
  // A limit that passed while the server kept the handshake waiting: that is what failed.
  const bool TimedOut = std::string_view(Stopped) != "aborted";
  throw EHttpError(TimedOut && HandshakePending() ? std::string(TlsHandshakeFailed) + ": " + Stopped : Stopped);
}

bool TTransfer::HandshakePending() const {
  if (HopSocket < 0 || HeadBytes > 0 || SchemeOf(Url) != "https") return false;
  sockaddr_storage Peer{};
  socklen_t Length = sizeof Peer;
  if (getpeername(HopSocket, reinterpret_cast<sockaddr*>(&Peer), &Length) != 0) return false;  // not connected yet
  curl_off_t Secured = 0;
  curl_easy_getinfo(Curl.Handle(), CURLINFO_APPCONNECT_TIME_T, &Secured);
  return Secured == 0;
}

CURLcode TTransfer::RunHop() {
  CURL* Easy = Curl.Handle();
  CURLM* MultiHandle = Multi.Handle();
  if (curl_multi_add_handle(MultiHandle, Easy) != CURLM_OK) throw EHttpError("cannot start the transfer");
  struct TDetach {
    CURLM* Multi;
    CURL* Easy;
    ~TDetach() { curl_multi_remove_handle(Multi, Easy); }
  } Detach{MultiHandle, Easy};

  for (;;) {
    int Running = 0;
    if (curl_multi_perform(MultiHandle, &Running) != CURLM_OK) return CURLE_FAILED_INIT;
    int Left = 0;
    while (CURLMsg* Message = curl_multi_info_read(MultiHandle, &Left))
      if (Message->msg == CURLMSG_DONE && Message->easy_handle == Easy) return Message->data.result;
    Watch();
    if (curl_multi_poll(MultiHandle, nullptr, 0, Rules->TickMs, nullptr) != CURLM_OK) return CURLE_FAILED_INIT;
  }
}

void TTransfer::Fail(std::exception_ptr Error) {
  if (!Failure) Failure = std::move(Error);
}

size_t TTransfer::OnHeader(const char* Data, size_t Bytes) {
  LastTraffic = Clock::now();
  HeadBytes += Bytes;
  if (HeadBytes > MaxHeadBytes) throw EHttpError("the reply's header block is too large");
  std::string_view Line(Data, Bytes);
  while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r')) Line.remove_suffix(1);
  if (Line.substr(0, 5) == "HTTP/") {
    // A new reply begins (an interim 1xx reply is replaced by the final one).
    Head = TReplyHead();
    HeadComplete = false;
    Head.StatusLine = std::string(Line);
    const size_t Space = Line.find(' ');
    if (Space != std::string_view::npos) Head.Status = std::strtol(Head.StatusLine.c_str() + Space + 1, nullptr, 10);
  } else if (Line.empty()) {
    HeadComplete = Head.Status >= 200;
  } else {
    Head.HeaderLines.emplace_back(Line);
  }
  return Bytes;
}

size_t TTransfer::OnBody(const char* Data, size_t Bytes) {
  LastTraffic = Clock::now();
  if (!BodyStarted) {
    BodyStarted = true;
    KeepBody = !Follows(Head);
    if (KeepBody) Party->BodyBegins(Head);
  }
  BodyBytes += static_cast<int64_t>(Bytes);
  if (Rules->Limits.MaxBodySize > 0 && BodyBytes > Rules->Limits.MaxBodySize)
    throw EHttpError("the reply's body is larger than allowed");
  if (KeepBody) Party->WriteBody(Data, Bytes);
  return Bytes;
}

// libcurl takes any count other than the one it passed as an error and ends the transfer.
size_t TTransfer::HeaderCallback(char* Data, size_t Size, size_t Count, void* Self) {
  auto* Transfer = static_cast<TTransfer*>(Self);
  try {
    return Transfer->OnHeader(Data, Size * Count);
  } catch (...) {
    Transfer->Fail(std::current_exception());
    return Size * Count == 0 ? 1 : 0;
  }
}

size_t TTransfer::WriteCallback(char* Data, size_t Size, size_t Count, void* Self) {
  auto* Transfer = static_cast<TTransfer*>(Self);
  try {
    return Transfer->OnBody(Data, Size * Count);
  } catch (...) {
    Transfer->Fail(std::current_exception());
    return Size * Count == 0 ? 1 : 0;
  }
}

int TTransfer::SocketCallback(void* Self, curl_socket_t Socket, curlsocktype) {
  static_cast<TTransfer*>(Self)->HopSocket = Socket;
  return CURL_SOCKOPT_OK;
}

// Bytes that leave count as traffic too: a long POST to a slow server is no stall.
int TTransfer::ProgressCallback(void* Self, curl_off_t, curl_off_t, curl_off_t, curl_off_t UploadNow) {
  auto* Transfer = static_cast<TTransfer*>(Self);
  if (UploadNow != Transfer->Uploaded) {
    Transfer->Uploaded = UploadNow;
    Transfer->LastTraffic = Clock::now();
  }
  return 0;
}
