#include "cli/SiteHosts.h"

#include <algorithm>
#include <memory>
#include <exception>

#include "cli/Interrupt.h"
#include "platform/Classes.h"
#include "platform/CodePage.h"
#include "web/download/HarvestFetch.h"

namespace {

// Receives a robots.txt: keeps its first TRobotsRules::MaxBytes bytes and stops the transfer there,
// as the rest is not read, so that no answer can make the crawl hold or wait for more.
class TRobotsBody : public TStream {
public:
  int64_t Size() const override { return static_cast<int64_t>(Bytes.size()); }
  int64_t Position() const override { return Size(); }
  void SetPosition(int64_t) override {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* Buffer, int64_t Count) override {
    const auto Room = static_cast<int64_t>(TRobotsRules::MaxBytes) - Size();
    Bytes.append(static_cast<const char*>(Buffer), static_cast<size_t>(std::min(Room, Count)));
    if (Count <= Room) return Count;
    Full = true;
    return 0;  // the client ends the transfer
  }

  std::string Bytes;
  bool Full = false;  // the body went on past what is read
};

}  // namespace

TSiteHosts::TSiteHosts(bool AObey, int32_t APauseMs, int32_t AHeadTimeoutMs, int32_t ATotalTimeoutMs,
                       const TCrawlPlan& APlan)
    : Obey(AObey), PauseMs(std::max<int32_t>(APauseMs, 0)), HeadTimeoutMs(AHeadTimeoutMs), TotalTimeoutMs(ATotalTimeoutMs),
      Plan(APlan), Token(ProductToken(WideToUtf8(APlan.Agent))) {}

void TSiteHosts::Abort() {
  const std::lock_guard<std::mutex> Guard(ClientMutex);
  Aborted = true;
  if (Client) Client->Abort();
}

bool TSiteHosts::Allows(const std::string& Address) {
  if (!Obey) return true;
  const std::string Origin = RobotsOrigin(Address);
  if (Origin.empty()) return true;
  {
    const std::lock_guard<std::mutex> Guard(Mutex);
    if (const auto Known = Rules.find(Origin); Known != Rules.end()) return Known->second.Allows(RobotsPath(Address));
  }
  TRobotsRules Fresh = Read(Origin);
  const std::lock_guard<std::mutex> Guard(Mutex);
  return Rules.emplace(Origin, std::move(Fresh)).first->second.Allows(RobotsPath(Address));
}

bool TSiteHosts::KnownToAllow(const std::string& Address) {
  if (!Obey) return true;
  const std::string Origin = RobotsOrigin(Address);
  if (Origin.empty()) return true;
  const std::lock_guard<std::mutex> Guard(Mutex);
  const auto Known = Rules.find(Origin);
  return Known != Rules.end() && Known->second.Allows(RobotsPath(Address));
}

bool TSiteHosts::AwaitTurn(TInterruptWatch& Interrupt) {
  const bool First = !FetchedBefore;
  FetchedBefore = true;
  return First || PauseMs == 0 || Interrupt.Sleep(std::chrono::milliseconds(PauseMs));
}

TRobotsRules TSiteHosts::Read(const std::string& Origin) {
  auto Made = std::make_unique<THttpCli>();
  THttpCli& Http = *Made;
  ConfigureCrawlClient(Plan, Http);
  Http.Limits.HeadTimeoutMs = HeadTimeoutMs;
  Http.Limits.TotalTimeoutMs = TotalTimeoutMs;
  TRobotsBody Body;
  Utf8ToWideStrict(Origin + "/robots.txt", Http.URL);  // made of the start address, which is UTF-8
  Http.RcvdStream = &Body;
  int Status = 0;
  std::string Error = "aborted";
  {
    const std::lock_guard<std::mutex> Guard(ClientMutex);
    if (!Aborted) Client = std::move(Made);
  }
  if (Client) {
    try {
      Http.Get();
      Status = Http.StatusCode();
      Error.clear();
    } catch (const std::exception& Failed) {
      // Cut short where the reading stops, the answer stands as far as it was read. Otherwise the
      // download failed: a final status of 400 or more counts; a body broken off does not.
      Status = Http.StatusCode();
      if (!Body.Full && Status < 400) Status = 0;
      Error = Failed.what();
    }
    const std::lock_guard<std::mutex> Guard(ClientMutex);
    Client.reset();
  }
  Failure = Status == 0 ? Error : Status >= 500 ? "HTTP " + std::to_string(Status) : std::string();
  return TRobotsRules::FromReply(Status, Body.Bytes, Token);
}
