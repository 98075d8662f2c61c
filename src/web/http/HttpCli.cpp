#include "web/http/HttpCli.h"

#include <algorithm>
#include <vector>

#include "platform/CodePage.h"
#include "web/http/HttpError.h"
#include "web/http/StreamClientRequest.h"
#include "web/http/Transfer.h"

// The client's side of its exchanges: its request headers, its stream, what it keeps of the replies.
class THttpCli::TExchange : public TExchangeParty {
public:
  explicit TExchange(THttpCli& AClient) : Client(AClient) {}

  void Run(bool IsPost, std::string Body) {
    Rules = StreamClientRules(Client);
    // Set again only when they changed: within a crawl they never do.
    if (!OptionsSet || Client.RequestVer != SetVersion || !(Client.Tls == SetTls)) {
      OptionsSet = false;
      UseStreamClientOptions(Transfer.Handle(), Client);
      SetVersion = Client.RequestVer;
      SetTls = Client.Tls;
      OptionsSet = true;
    }
    BodySize = Body.size();
    Transfer.Run(WideToUtf8(Client.URL), IsPost, std::move(Body), Rules, *this);
  }

  void Wake() { Transfer.Wake(); }

  void BeginHop(TCurlHolder& Curl, const TUrlParts& Parts, bool Post) override {
    Headers.Use(Curl, TStreamClientHeaders{Client.Accept, Client.Reference, Client.ContentTypePost, Client.Agent,
                                           HostHeaderValue(Parts, true), Post, BodySize, Client.ExtraHeaders});
  }

  void BodyBegins(const TReplyHead& Head) override { Client.FStatusCode = static_cast<int>(Head.Status); }

  void WriteBody(const char* Data, size_t Size) override {
    // Without a receiving stream the bytes are dropped; a short write fails the request, so that
    // no gap in the body goes unnoticed.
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

  void RelocationFollowed(const std::string& Url) override { Client.FLocation = Utf8OrAnsiToWide(Url); }

  bool KeepWaiting() override { return Client.RunState.load() != TRun::AbortAsked; }

private:
  THttpCli& Client;
  TTransfer Transfer;  // its multi handle keeps the connection between requests
  TExchangeRules Rules;
  // The options last set on the handle, and from what.
  bool OptionsSet = false;
  std::string SetVersion;
  TTlsSettings SetTls;
  size_t BodySize = 0;
  TStreamClientHeaderCache Headers;
};

THttpCli::THttpCli() : FHead(std::make_unique<TReplyHead>()) {}

THttpCli::~THttpCli() = default;

void THttpCli::Get() { DoRequest(false); }

void THttpCli::Post() { DoRequest(true); }

void THttpCli::Abort() {
  TRun Running = TRun::Running;
  if (RunState.compare_exchange_strong(Running, TRun::AbortAsked))
    if (TExchange* Made = MadeExchange.load()) Made->Wake();
  // An idle client has no abort state to keep: the next request starts clean. A request that has not
  // made its exchange yet sees the abort when it first looks at the state.
}

void THttpCli::DoRequest(bool IsPost) {
  TRun Idle = TRun::Idle;
  // The claim comes before the guard below: a caller that finds the client busy must throw without
  // setting the running request's state back to Idle.
  if (!RunState.compare_exchange_strong(Idle, TRun::Running)) throw EHttpError("the client is busy");
  struct TIdleAgain {
    std::atomic<TRun>& Run;
    ~TIdleAgain() { Run.store(TRun::Idle); }
  } IdleOnExit{RunState};

  FHeadReceived = false;
  FRcvdHeaderStale = true;
  FStatusCode = 0;
  FLastError.clear();
  FLocation = URL;
  std::string Body;
  if (IsPost && SendStream != nullptr) {
    // Takes what lies between position and end: size 10 at position 4 gives 6 bytes, a position
    // past the end gives 0. The second resize cuts the body to what Read returned.
    Body.resize(static_cast<size_t>(std::max<int64_t>(0, SendStream->Size() - SendStream->Position())));
    Body.resize(static_cast<size_t>(SendStream->Read(Body.data(), static_cast<int64_t>(Body.size()))));
  }
  try {
    if (!Exchange) {
      Exchange = std::make_unique<TExchange>(*this);
      MadeExchange.store(Exchange.get());
    }
    Exchange->Run(IsPost, std::move(Body));
  } catch (const EHttpError& Error) {
    // An error with status 0 carries none; a status that BodyBegins or HopEnded stored then stays.
    if (Error.Status != 0) FStatusCode = static_cast<int>(Error.Status);
    FLastError = Error.what();
    throw;
  } catch (const std::exception& Error) {
    FLastError = Error.what();
    throw;
  }
}

std::string THttpCli::ContentType() const { return FHeadReceived ? FHead->Header("Content-Type") : std::string(); }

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
