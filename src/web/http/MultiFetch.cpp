#include "web/http/MultiFetch.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <new>
#include <utility>

#include "platform/CodePage.h"
#include "web/http/CurlHolder.h"
#include "web/http/HttpCli.h"
#include "web/http/HttpError.h"
#include "web/http/StreamClientRequest.h"
#include "web/http/Transfer.h"

namespace {

// A body buffer that grew past this is given back after its request, so that one large page does not
// keep its size in the pool for the rest of the run.
constexpr size_t KeptBufferBytes = 1 << 20;

}  // namespace

// One transfer of the pool and the request on it.
class TMultiFetch::TSlot : public TExchangeParty {
public:
  TSlot(const THttpCli& AModel, const TExchangeRules& ARules, CURLSH* Sessions) : Model(AModel), Rules(ARules) {
    UseStreamClientOptions(Transfer.Handle(), Model);
    curl_easy_setopt(Transfer.Handle(), CURLOPT_SHARE, Sessions);
    // One thread serves every transfer: a page of a usual size comes in one read from the socket
    // instead of many (libcurl's default is 16 KB, which a single client keeps for its smaller memory).
    curl_easy_setopt(Transfer.Handle(), CURLOPT_BUFFERSIZE, 128L * 1024);
  }

  CURL* Handle() const { return Transfer.Handle(); }
  TTransfer& Exchange() { return Transfer; }
  TFetchResult& Result() { return FResult; }

  // Sets the request up; throws as TTransfer::Begin does.
  void Begin(const std::u16string& Url, const std::u16string& Referer, uint64_t Tag) {
    // Next swaps the caller's old result into the slot, so each field is reset here. Tag comes
    // first: if the set-up below throws, the failed result still tells which request it belongs
    // to.
    FResult.Tag = Tag;
    FResult.Ok = false;
    FResult.Location = Url;
    FResult.StatusCode = 0;
    FResult.ContentType.clear();
    FResult.Error.clear();
    FResult.Body.Clear();
    Reference = Referer;
    Transfer.Begin(WideToUtf8(Url), false, std::string(), Rules, *this);
  }

  void Fail(const std::string& Why, long Status) {
    FResult.Ok = false;
    FResult.Error = Why;
    if (Status != 0) FResult.StatusCode = static_cast<int>(Status);
  }

  void BeginHop(TCurlHolder& Curl, const TUrlParts& Parts, bool Post) override {
    Headers.Use(Curl, TStreamClientHeaders{Model.Accept, Reference, Model.ContentTypePost, Model.Agent,
                                           HostHeaderValue(Parts, true), Post, 0, Model.ExtraHeaders});
  }

  // Drops bytes written for an earlier reply of the same request, so that they cannot stand in
  // front of this one.
  void BodyBegins(const TReplyHead&) override { FResult.Body.Clear(); }

  void WriteBody(const char* Data, size_t Size) override {
    FResult.Body.Write(Data, static_cast<int64_t>(Size));
  }

  void HopEnded(TReplyHead& Head) override {
    FResult.StatusCode = static_cast<int>(Head.Status);
    FResult.ContentType = Head.Header("Content-Type");
  }

  void RelocationFollowed(const std::string& Url) override { FResult.Location = Utf8OrAnsiToWide(Url); }

  // The one place that sets Ok: a request that ends in any other way keeps the false from Begin or
  // Fail.
  void FinishBody() override { FResult.Ok = true; }

private:
  const THttpCli& Model;
  const TExchangeRules& Rules;
  TTransfer Transfer;
  std::u16string Reference;
  TStreamClientHeaderCache Headers;
  TFetchResult FResult;
};

// The multi handle, the pool and the requests that ended and wait for Next.
class TMultiFetch::TDriver {
public:
  TDriver(const THttpCli& AModel, size_t ASlots) : Model(AModel), Rules(StreamClientRules(AModel)) {
    Pool.resize(std::max<size_t>(ASlots, 1));
    // Enough cached connections for every slot to keep its own.
    curl_multi_setopt(Multi.Handle(), CURLMOPT_MAXCONNECTS, static_cast<long>(Pool.size() + 4));
    // Requests to one host over HTTP/2 share its connection.
    curl_multi_setopt(Multi.Handle(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    // The slots resume each other's TLS sessions: a connection that one slot opens to a host it
    // does not share (HTTP/1.1) costs no full handshake once any slot has made one there. One thread
    // drives every slot, so the share needs no locks.
    Sessions = curl_share_init();
    if (Sessions == nullptr) throw std::bad_alloc();
    curl_share_setopt(Sessions, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  ~TDriver() {
    for (TSlot* Slot : Running) curl_multi_remove_handle(Multi.Handle(), Slot->Handle());
    Pool.clear();  // every handle leaves the share before it goes
    curl_share_cleanup(Sessions);
  }

  size_t Slots() const { return Pool.size(); }

  void Start(const std::u16string& Url, const std::u16string& Referer, uint64_t Tag) {
    // Outside the try: a full pool throws to the caller, as there is no slot to carry the failure.
    // Later errors become an ended result that Next delivers.
    TSlot* Slot = FreeSlot();
    try {
      Slot->Begin(Url, Referer, Tag);
      Attach(Slot);
    } catch (const EHttpError& Error) {
      Slot->Fail(Error.what(), Error.Status);
      Ended.push_back(Slot);
    } catch (const std::exception& Error) {
      Slot->Fail(Error.what(), 0);
      Ended.push_back(Slot);
    }
  }

  bool Next(TFetchResult& Done, int WaitMs) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(WaitMs, 0));
    for (;;) {
      if (AbortAsked.exchange(false))
        while (!Running.empty()) End(Running.front(), "aborted", 0);
      Perform();
      if (!Ended.empty()) {
        TSlot* Slot = Ended.front();
        Ended.pop_front();
        TFetchResult& Result = Slot->Result();
        std::swap(Result, Done);
        if (static_cast<size_t>(Result.Body.Data().capacity()) > KeptBufferBytes) Result.Body = TMemoryStream();
        Idle.push_back(Slot);
        return true;
      }
      if (WakeAsked.exchange(false)) return false;
      const auto Now = std::chrono::steady_clock::now();
      if (Now >= Deadline) return false;
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Now).count();
      curl_multi_poll(Multi.Handle(), nullptr, 0, static_cast<int>(std::min<long long>(Left + 1, Rules.TickMs)),
                      nullptr);
    }
  }

  // Lets libcurl run, then settles every hop that ended and every request that has to stop.
  void Perform() {
    int Still = 0;
    curl_multi_perform(Multi.Handle(), &Still);
    int Left = 0;
    while (CURLMsg* Message = curl_multi_info_read(Multi.Handle(), &Left)) {
      if (Message->msg != CURLMSG_DONE) continue;
      const auto Found = std::find_if(Running.begin(), Running.end(),
                                      [&](const TSlot* Slot) { return Slot->Handle() == Message->easy_handle; });
      if (Found == Running.end()) continue;
      TSlot* Slot = *Found;
      // Read before Detach, because removing the handle invalidates Message. The handle must be
      // out before HopDone, as Settle adds it again when another hop follows.
      const CURLcode Code = Message->data.result;
      Detach(Slot);
      Settle(Slot, [&] { return Slot->Exchange().HopDone(Code); });
    }
    // Runs backwards because End erases from Running: when index 1 of 3 ends, the slot from index
    // 2 moves down to 1, and that one has been watched already.
    for (size_t I = Running.size(); I-- > 0;) {
      TSlot* Slot = Running[I];
      try {
        Slot->Exchange().Watch();
      } catch (const EHttpError& Error) {
        End(Slot, Error.what(), Error.Status);
      } catch (const std::exception& Error) {
        End(Slot, Error.what(), 0);
      }
    }
  }

  void AbortAll() {
    // The flag is set before the wakeup, so a Next that is woken finds it. If nobody is waiting,
    // it stays set until the next call of Next.
    AbortAsked.store(true);
    Wake();
  }

  void Wake() { curl_multi_wakeup(Multi.Handle()); }

  // One wake-up stands for all that come before the loop looks.
  void WakeNext() {
    if (!WakeAsked.exchange(true)) Wake();
  }

private:
  TSlot* FreeSlot() {
    if (!Idle.empty()) {
      TSlot* Slot = Idle.back();
      Idle.pop_back();
      return Slot;
    }
    for (auto& Slot : Pool)
      if (Slot == nullptr) {
        Slot = std::make_unique<TSlot>(Model, Rules, Sessions);
        return Slot.get();
      }
    throw EHttpError("no free transfer");  // the caller asked without room
  }

  void Attach(TSlot* Slot) {
    if (curl_multi_add_handle(Multi.Handle(), Slot->Handle()) != CURLM_OK) throw EHttpError("cannot start the transfer");
    // Listed only after libcurl took the handle, so Running matches what the multi handle holds.
    // When this throws, the slot is in no list and the caller has to file it.
    Running.push_back(Slot);
  }

  void Detach(TSlot* Slot) {
    curl_multi_remove_handle(Multi.Handle(), Slot->Handle());
    Running.erase(std::find(Running.begin(), Running.end(), Slot));
  }

  // Takes Slot's request out as failed.
  void End(TSlot* Slot, const std::string& Why, long Status) {
    Detach(Slot);
    Slot->Fail(Why, Status);
    Ended.push_back(Slot);
  }

  // Runs Step (which answers whether another hop follows) and files the slot where it belongs.
  template <typename TStep>
  void Settle(TSlot* Slot, TStep Step) {
    // The slot must be detached already. A finished request and a failed one both reach the push
    // below; only one with another hop returns early.
    try {
      if (Step()) {
        Attach(Slot);
        return;
      }
    } catch (const EHttpError& Error) {
      Slot->Fail(Error.what(), Error.Status);
    } catch (const std::exception& Error) {
      Slot->Fail(Error.what(), 0);
    }
    Ended.push_back(Slot);
  }

  const THttpCli& Model;
  const TExchangeRules Rules;
  TCurlMultiHolder Multi;
  CURLSH* Sessions = nullptr;
  std::vector<std::unique_ptr<TSlot>> Pool;  // made when first needed
  std::vector<TSlot*> Idle;
  std::vector<TSlot*> Running;
  std::deque<TSlot*> Ended;
  std::atomic<bool> AbortAsked{false};
  std::atomic<bool> WakeAsked{false};
};

TMultiFetch::TMultiFetch(const THttpCli& Model, size_t Slots) : Driver(std::make_unique<TDriver>(Model, Slots)) {}

TMultiFetch::~TMultiFetch() = default;

size_t TMultiFetch::Slots() const { return Driver->Slots(); }

void TMultiFetch::Start(const std::u16string& Url, const std::u16string& Referer, uint64_t Tag) {
  Driver->Start(Url, Referer, Tag);
  // Counted after the driver's Start, so a call that throws for lack of a slot leaves Busy alone,
  // while a request that failed at once counts until Next delivers it.
  ++Busy;
}

bool TMultiFetch::Next(TFetchResult& Done, int WaitMs) {
  if (!Driver->Next(Done, WaitMs)) return false;
  --Busy;
  return true;
}

// Moves the transfers on without waiting; results that become ready stay queued for Next.
void TMultiFetch::Send() { Driver->Perform(); }

void TMultiFetch::AbortAll() { Driver->AbortAll(); }

void TMultiFetch::Wake() { Driver->WakeNext(); }

