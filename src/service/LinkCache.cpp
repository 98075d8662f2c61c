#include "service/LinkCache.h"

#include "service/ServiceLog.h"

TLinkCache::TLinkCache(TLinkStore& AStore, size_t Capacity, std::chrono::milliseconds CheckInterval)
    : Store(AStore), ShardCapacity((Capacity + ShardCount - 1) / ShardCount) {
  if (ShardCapacity == 0) return;
  CheckStamp();  // the stamp that links read from now on belong to
  Checker = std::thread([this, CheckInterval] { CheckLoop(CheckInterval); });
}

TLinkCache::~TLinkCache() {
  {
    std::lock_guard Lock(StopMutex);
    Stopping = true;
  }
  StopSignal.notify_all();
  if (Checker.joinable()) Checker.join();
}

TLinkCache::TShard& TLinkCache::ShardOf(std::string_view Code) {
  // The map's own hash is the same one; its upper bits pick the shard so that the buckets inside a
  // shard still see all of its lower bits.
  return Shards[(THash{}(Code) >> 56) % ShardCount];
}

std::shared_ptr<const TStoredLink> TLinkCache::Held(std::string_view Code) {
  if (ShardCapacity == 0) return nullptr;
  TShard& Shard = ShardOf(Code);
  std::lock_guard Lock(Shard.Mutex);
  const auto Found = Shard.Links.find(Code);
  if (Found == Shard.Links.end()) return nullptr;
  Found->second.Referenced = true;
  return Found->second.Link;
}

std::shared_ptr<const TStoredLink> TLinkCache::Find(std::string_view Code) {
  if (ShardCapacity == 0) {
    std::optional<TStoredLink> Link = Store.Find(Code);
    return Link ? std::make_shared<const TStoredLink>(std::move(*Link)) : nullptr;
  }
  if (std::shared_ptr<const TStoredLink> Link = Held(Code)) return Link;
  TShard& Shard = ShardOf(Code);
  const uint64_t ReadIn = Generation.load();
  std::optional<TStoredLink> Stored = Store.Find(Code);
  if (!Stored) return nullptr;
  auto Link = std::make_shared<const TStoredLink>(std::move(*Stored));
  Keep(Shard, Code, Link, ReadIn);
  return Link;
}

void TLinkCache::Keep(TShard& Shard, std::string_view Code, std::shared_ptr<const TStoredLink> Link, uint64_t ReadIn) {
  std::lock_guard Lock(Shard.Mutex);
  // Checked under the shard's lock, which Clear takes after moving the generation: a link read
  // before an emptying is either refused here or emptied with the rest.
  if (Generation.load() != ReadIn) return;
  const auto [Placed, Fresh] = Shard.Links.try_emplace(std::string(Code), TEntry{std::move(Link)});
  if (!Fresh) return;  // another thread kept it meanwhile
  if (Shard.Ring.size() < ShardCapacity) {
    Shard.Ring.push_back(&*Placed);
    return;
  }
  // Full: the hand passes over links asked for since its last round (taking their mark) and drops
  // the first one that was not.
  for (;; Shard.Hand = (Shard.Hand + 1) % Shard.Ring.size()) {
    TMap::value_type* Old = Shard.Ring[Shard.Hand];
    if (Old->second.Referenced) {
      Old->second.Referenced = false;
      continue;
    }
    Shard.Ring[Shard.Hand] = &*Placed;
    Shard.Hand = (Shard.Hand + 1) % Shard.Ring.size();
    Shard.Links.erase(Old->first);
    return;
  }
}

void TLinkCache::Clear() {
  ++Generation;
  for (TShard& Shard : Shards) {
    TMap Dropped;
    std::vector<TMap::value_type*> DroppedRing;
    {
      std::lock_guard Lock(Shard.Mutex);
      Dropped.swap(Shard.Links);
      DroppedRing.swap(Shard.Ring);
      Shard.Hand = 0;
    }
  }  // the links are freed outside the lock
}

size_t TLinkCache::Size() {
  size_t Total = 0;
  for (TShard& Shard : Shards) {
    std::lock_guard Lock(Shard.Mutex);
    Total += Shard.Links.size();
  }
  return Total;
}

void TLinkCache::CheckStamp() {
  std::lock_guard Lock(CheckMutex);
  std::optional<int64_t> Stamp;
  try {
    Stamp = Store.LinkStateStamp();
  } catch (const std::exception& Error) {
    // The links held keep the states seen last until the stamp can be compared again; one line
    // when that begins.
    if (!Unreadable) TLogLine() << "shortlink-service: link state stamp not readable, redirects answered from memory: " << Error.what();
    Unreadable = true;
    return;
  }
  if (Unreadable) TLogLine() << "shortlink-service: link state stamp readable again";
  Unreadable = false;
  if (Stamp != LastStamp) Clear();
  LastStamp = Stamp;
}

void TLinkCache::CheckLoop(std::chrono::milliseconds Interval) {
  std::unique_lock Lock(StopMutex);
  while (!StopSignal.wait_for(Lock, Interval, [this] { return Stopping; })) {
    Lock.unlock();
    CheckStamp();
    Lock.lock();
  }
}
