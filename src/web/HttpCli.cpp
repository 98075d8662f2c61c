/*
 * Sends GET and POST requests over one reused libcurl handle and follows relocations itself, one
 * transfer per hop. Both public calls end up in one loop that parses the address, renews the
 * request headers, runs the transfer and then returns, throws or goes round again with the next
 * address. Body bytes pass straight from the receive callback to the caller's stream, while
 * status, location and head are left in the object for reading afterwards. A busy flag admits one
 * request at a time, and an abort is noticed through a second flag polled during the wait.
 */
#include "web/HttpCli.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "platform/CodePage.h"
#include "web/CurlHolder.h"

namespace {

// How often (ms) a waiting request looks at the abort flag and the idle time.
constexpr int StreamClientTickMs = 50;

// Bytes that are not valid UTF-8 are reread as a whole in the ANSI code page, so the result never
// mixes the two decodings.
std::u16string Utf8ToWideLoose(const std::string& Bytes) {
  std::u16string Wide;
  return Utf8ToWideStrict(Bytes, Wide) ? Wide : AnsiBytesToWide(Bytes);
}

}  // namespace

struct THttpCli::TState {
  TCurlHolder Curl;
  TCurlMultiHolder Multi;  // its connection cache keeps the connection between requests
  // Must stay declared after Curl, because members are built in order and this one needs the
  // finished handle.
  THopReceiver Receiver{Curl.Handle()};

  // What the header list that Curl holds was made of. Within a crawl these hardly ever change, so
  // the list (with its code page conversions) is built again only when one of them does.
  struct THeaderInputs {
    std::u16string Accept, Reference, ContentTypePost, Agent;
    std::string Host;
    bool IsPost = false;
    size_t BodySize = 0;
  } Inputs;
  bool HeadersSet = false;

  // Compares every input of the header list, including the body size, since Content-Length is one
  // of the lines. Host is moved from only after its line has been built.
  void UseHeaders(const THttpCli& Client, std::string&& Host, bool IsPost, size_t BodySize) {
    if (HeadersSet && Inputs.Accept == Client.Accept && Inputs.Reference == Client.Reference &&
        Inputs.ContentTypePost == Client.ContentTypePost && Inputs.Agent == Client.Agent && Inputs.Host == Host &&
        Inputs.IsPost == IsPost && Inputs.BodySize == BodySize)
      return;
    std::vector<std::string> Headers;
    Headers.push_back("Accept: " + HeaderSafe(WideToAnsiBytes(Client.Accept)));
    const std::string Referer = HeaderSafe(WideToAnsiBytes(Client.Reference));
    if (!Referer.empty()) Headers.push_back("Referer: " + Referer);
    if (IsPost) Headers.push_back("Content-Type: " + HeaderSafe(WideToAnsiBytes(Client.ContentTypePost)));
    Headers.push_back("User-Agent: " + HeaderSafe(WideToAnsiBytes(Client.Agent)));
    Headers.push_back("Host: " + Host);
    if (IsPost) Headers.push_back("Content-Length: " + std::to_string(BodySize));
    // Stops libcurl from announcing a larger POST body with "Expect: 100-continue" and waiting for
    // the server's go-ahead.
    Headers.push_back("Expect:");
    HeadersSet = false;  // stays so when SetHeaders throws
    Curl.SetHeaders(Headers);
    Inputs = THeaderInputs{Client.Accept, Client.Reference, Client.ContentTypePost, Client.Agent, std::move(Host),
                           IsPost, BodySize};
    HeadersSet = true;
  }
};

THttpCli::THttpCli() : State(std::make_unique<TState>()), FHead(std::make_unique<TReplyHead>()) {
  CURL* Easy = State->Curl.Handle();
  curl_easy_setopt(Easy, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(Easy, CURLOPT_FOLLOWLOCATION, 0L);  // relocations are followed hop by hop below
  // Compressed bodies reach the receiving stream exactly as sent, still encoded.
  curl_easy_setopt(Easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
}

THttpCli::~THttpCli() = default;

void THttpCli::Get() { DoRequest(false); }

void THttpCli::Post() { DoRequest(true); }

// During a request this raises the flag and wakes the poll, so the wait need not run out its tick;
// the request then fails with "aborted". With no request running it clears the flag.
void THttpCli::Abort() {
  if (Busy.load()) {
    AbortRequested.store(true);
    curl_multi_wakeup(State->Multi.Handle());
  } else {
    AbortRequested.store(false);
  }
}

void THttpCli::DoRequest(bool IsPost) {
  bool WasBusy = false;
  if (!Busy.compare_exchange_strong(WasBusy, true)) throw EHttpError("the client is busy");
  // Clears Busy on every way out, including the throws below; otherwise one failed request would
  // block all later ones.
  struct Idle {
    std::atomic<bool>& Busy;
    ~Idle() { Busy.store(false); }
  } IdleOnExit{Busy};
  AbortRequested.store(false);

  // Results of the previous request go first, so a failure before any reply leaves status 0 and an
  // empty header list.
  FHeadReceived = false;
  FRcvdHeaderStale = true;
  FStatusCode = 0;
  FLocation = URL;
  std::string Body;
  if (IsPost && SendStream != nullptr) {
    // Only the rest of the stream is sent: size 100 at position 40 asks for 60 bytes. The second
    // resize cuts the body to what Read delivered.
    Body.resize(static_cast<size_t>(std::max<int64_t>(0, SendStream->Size() - SendStream->Position())));
    Body.resize(static_cast<size_t>(SendStream->Read(Body.data(), static_cast<int64_t>(Body.size()))));
  }

  CURL* Easy = State->Curl.Handle();
  THopReceiver& Receiver = State->Receiver;
  curl_easy_setopt(Easy, CURLOPT_HTTP_VERSION,
                   static_cast<long>(RequestVer == "1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1));
  // Has to match the relocation test after the transfer, or the body of an intermediate page would
  // land in RcvdStream ahead of the real one.
  Receiver.DecideBody = [this](const TReplyHead& Head) {
    return FollowRelocation && IsRelocationStatus(Head.Status) && !Head.Header("Location").empty()
               ? THopReceiver::TBodyUse::Discard
               : THopReceiver::TBodyUse::Keep;
  };
  // A short write stops the transfer with an error; without a stream the bytes are dropped and the
  // request still succeeds.
  Receiver.OnBody = [this](const char* Data, size_t Size) {
    return RcvdStream == nullptr ||
           RcvdStream->Write(Data, static_cast<int64_t>(Size)) == static_cast<int64_t>(Size);
  };
  bool Aborted = false;
  bool TimedOut = false;
  const std::function<bool()> Tick = [&] {
    if (AbortRequested.load()) return !(Aborted = true);
    // Measures silence since the last received bytes, not total duration, so a slow but steady
    // download may outlast TimeoutMs.
    if (std::chrono::steady_clock::now() - Receiver.LastTraffic() > std::chrono::milliseconds(TimeoutMs))
      return !(TimedOut = true);
    return true;
  };

  std::string Url = WideToUtf8(URL);
  for (int Relocations = 0;;) {
    TUrlParts Parts;
    if (!ParseUrl(Url, Parts)) throw EHttpError("not an address: " + Url);
    // Checked on each hop, so a relocation to "https" also ends here with 501.
    if (Parts.Scheme != "http") {
      FStatusCode = 501;
      throw EHttpError("protocol not implemented: " + Parts.Scheme, 501);
    }
    State->UseHeaders(*this, HostHeaderValue(Parts, true), IsPost, Body.size());
    curl_easy_setopt(Easy, CURLOPT_URL, Parts.Url.c_str());
    if (IsPost) {
      curl_easy_setopt(Easy, CURLOPT_POST, 1L);
      curl_easy_setopt(Easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Body.size()));
      // libcurl keeps only this pointer, so Body must stay unchanged until the transfer ends. The
      // explicit size lets it contain NUL bytes.
      curl_easy_setopt(Easy, CURLOPT_POSTFIELDS, Body.data());
    } else {
      curl_easy_setopt(Easy, CURLOPT_HTTPGET, 1L);
    }
    Receiver.Reset();
    const CURLcode Code = RunTransfer(State->Multi.Handle(), Easy, StreamClientTickMs, Tick);
    if (Code != CURLE_OK) {
      throw EHttpError(Aborted ? std::string("aborted") : TimedOut ? std::string("timed out")
                                                                   : State->Curl.ErrorText(Code));
    }
    Receiver.SwapHead(*FHead);
    const TReplyHead& Head = *FHead;
    FStatusCode = static_cast<int>(Head.Status);
    FHeadReceived = true;
    FRcvdHeaderStale = true;
    if (FollowRelocation && IsRelocationStatus(Head.Status) && !Head.Header("Location").empty()) {
      // The first request is not counted: with a maximum of 5, the sixth relocation throws.
      if (++Relocations > LocationChangeMaxCount) throw EHttpError("too many relocations", Head.Status);
      char* Next = nullptr;
      // libcurl has already resolved a relative Location against the current address. The text
      // belongs to the handle, hence the copy into Url before the next transfer.
      if (curl_easy_getinfo(Easy, CURLINFO_REDIRECT_URL, &Next) != CURLE_OK || Next == nullptr)
        throw EHttpError("unusable relocation", Head.Status);
      Url = Next;
      FLocation = Utf8ToWideLoose(Url);
      // 307 and 308 keep IsPost, so the same Body is sent again to the new address.
      if (IsPost && Head.Status <= 303) IsPost = false;  // 301, 302, 303: on as a GET
      continue;
    }
    // 401 and 407 return normally, leaving the challenge headers to the caller. For other errors
    // the head and status are already stored when this throws.
    if (Head.Status >= 400 && Head.Status != 401 && Head.Status != 407)
      throw EHttpError(Head.StatusLine, Head.Status);
    return;
  }
}

// Converts the head on the first call after a change, status line first, and returns the cached
// list until the next request marks it stale.
const TStringList& THttpCli::RcvdHeader() const {
  if (FRcvdHeaderStale) {
    FRcvdHeader.Clear();
    if (FHeadReceived) {
      FRcvdHeader.Add(AnsiBytesToWide(FHead->StatusLine));
      for (const std::string& Line : FHead->HeaderLines) FRcvdHeader.Add(AnsiBytesToWide(Line));
    }
    FRcvdHeaderStale = false;
  }
  return FRcvdHeader;
}
