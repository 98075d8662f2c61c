#include "web/http/HttpCli.h"

#include <algorithm>
#include <vector>

#include "platform/CodePage.h"
#include "web/http/HttpError.h"
#include "web/http/Transfer.h"

namespace {

// How often (ms) a waiting request looks at the abort flag and the idle time.
constexpr int StreamClientTickMs = 50;

std::u16string Utf8ToWideLoose(const std::string& Bytes) {
  std::u16string Wide;
  return Utf8ToWideStrict(Bytes, Wide) ? Wide : AnsiBytesToWide(Bytes);
}

// Statuses of 400 and above fail, except 401 and 407, whose body is the page.
bool StreamClientStatusSucceeds(long Status) { return Status < 400 || Status == 401 || Status == 407; }

}  // namespace

// The client's side of its exchanges: its request headers, its stream, what it keeps of the replies.
class THttpCli::TExchange : public TExchangeParty {
public:
  explicit TExchange(THttpCli& AClient) : Client(AClient) {
    curl_easy_setopt(Transfer.Handle(), CURLOPT_PROTOCOLS_STR, "http");
    Rules.Schemes = {"http"};
    Rules.RefusedSchemeStatus = 501;
    Rules.StatusSucceeds = &StreamClientStatusSucceeds;
    Rules.TickMs = StreamClientTickMs;
  }

  void Run(bool IsPost, std::string Body) {
    Rules.FollowRelocations = Client.FollowRelocation;
    Rules.MaxRelocations = Client.LocationChangeMaxCount;
    Rules.Limits.StallTimeoutMs = Client.TimeoutMs;
    Rules.Limits.HeadTimeoutMs = Client.HeadTimeoutMs;
    Rules.Limits.MaxBodySize = Client.MaxBodySize;
    curl_easy_setopt(Transfer.Handle(), CURLOPT_HTTP_VERSION,
                     static_cast<long>(Client.RequestVer == "1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1));
    BodySize = Body.size();
    Transfer.Run(WideToUtf8(Client.URL), IsPost, std::move(Body), Rules, *this);
  }

  void Wake() { Transfer.Wake(); }

  void BeginHop(TCurlHolder& Curl, const TUrlParts& Parts, bool Post) override {
    UseHeaders(Curl, HostHeaderValue(Parts, true), Post);
  }

  void WriteBody(const char* Data, size_t Size) override {
    if (Client.RcvdStream != nullptr &&
        Client.RcvdStream->Write(Data, static_cast<int64_t>(Size)) != static_cast<int64_t>(Size))
      throw EHttpError("the receiving stream took fewer bytes than it was given");
  }

  void HopEnded(TReplyHead& Head) override {
    std::swap(*Client.FHead, Head);
    Client.FStatusCode = static_cast<int>(Client.FHead->Status);
    Client.FHeadReceived = true;
    Client.FRcvdHeaderStale = true;
  }

  void RelocationFollowed(const std::string& Url) override { Client.FLocation = Utf8ToWideLoose(Url); }

  bool KeepWaiting() override { return Client.RunState.load() != TRun::AbortAsked; }

private:
  // Builds the header list of a hop. Within a crawl its inputs hardly ever change, so the list (with
  // its code page conversions) is built again only when one of them does.
  void UseHeaders(TCurlHolder& Curl, std::string&& Host, bool IsPost) {
    if (HeadersSet && Inputs.Accept == Client.Accept && Inputs.Reference == Client.Reference &&
        Inputs.ContentTypePost == Client.ContentTypePost && Inputs.Agent == Client.Agent && Inputs.Host == Host &&
        Inputs.IsPost == IsPost && Inputs.BodySize == BodySize)
      return;
    std::vector<std::string> Headers;
    // "Host:" with no value keeps libcurl from writing its own right after the request line, so the
    // one below goes out in its place in the list.
    Headers.push_back("Host:");
    Headers.push_back("Accept: " + HeaderSafe(WideToAnsiBytes(Client.Accept)));
    const std::string Referer = HeaderSafe(WideToAnsiBytes(Client.Reference));
    if (!Referer.empty()) Headers.push_back("Referer: " + Referer);
    if (IsPost) Headers.push_back("Content-Type: " + HeaderSafe(WideToAnsiBytes(Client.ContentTypePost)));
    Headers.push_back("User-Agent: " + HeaderSafe(WideToAnsiBytes(Client.Agent)));
    Headers.push_back("Host: " + Host);
    if (IsPost) Headers.push_back("Content-Length: " + std::to_string(BodySize));
    Headers.push_back("Expect:");
    HeadersSet = false;  // stays so when SetHeaders throws
    Curl.SetHeaders(Headers);
    Inputs = THeaderInputs{Client.Accept, Client.Reference, Client.ContentTypePost, Client.Agent, std::move(Host),
                           IsPost, BodySize};
    HeadersSet = true;
  }

  THttpCli& Client;
  TTransfer Transfer;  // its multi handle keeps the connection between requests
  TExchangeRules Rules;
  size_t BodySize = 0;
  struct THeaderInputs {
    std::u16string Accept, Reference, ContentTypePost, Agent;
    std::string Host;
    bool IsPost = false;
    size_t BodySize = 0;
  } Inputs;
  bool HeadersSet = false;
};

THttpCli::THttpCli() : Exchange(std::make_unique<TExchange>(*this)), FHead(std::make_unique<TReplyHead>()) {}

THttpCli::~THttpCli() = default;

void THttpCli::Get() { DoRequest(false); }

void THttpCli::Post() { DoRequest(true); }

void THttpCli::Abort() {
  TRun Running = TRun::Running;
  if (RunState.compare_exchange_strong(Running, TRun::AbortAsked)) Exchange->Wake();
  // An idle client has no abort state to keep: the next request starts clean.
}

void THttpCli::DoRequest(bool IsPost) {
  TRun Idle = TRun::Idle;
  if (!RunState.compare_exchange_strong(Idle, TRun::Running)) throw EHttpError("the client is busy");
  struct TIdleAgain {
    std::atomic<TRun>& Run;
    ~TIdleAgain() { Run.store(TRun::Idle); }
  } IdleOnExit{RunState};

  FHeadReceived = false;
  FRcvdHeaderStale = true;
  FStatusCode = 0;
  FLocation = URL;
  std::string Body;
  if (IsPost && SendStream != nullptr) {
    Body.resize(static_cast<size_t>(std::max<int64_t>(0, SendStream->Size() - SendStream->Position())));
    Body.resize(static_cast<size_t>(SendStream->Read(Body.data(), static_cast<int64_t>(Body.size()))));
  }
  try {
    Exchange->Run(IsPost, std::move(Body));
  } catch (const EHttpError& Error) {
    if (Error.Status != 0) FStatusCode = static_cast<int>(Error.Status);
    throw;
  }
}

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
