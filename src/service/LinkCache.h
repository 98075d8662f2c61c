// The links that redirects read, kept in memory so that a redirect of a known code asks the store
// nothing. A link's address never changes once it is stored; only its state may (an operator stops
// a link), and the store keeps a stamp that moves whenever some link's state does. A thread asks for
// that stamp twice a second and empties the cache when it moved, so an entry is never stale by more
// than about half a second plus one query, on every instance of a shared database. While the stamp
// cannot be read (the database is away or stalls) the links stay: redirects go on with the states
// seen last, and the stamp is compared again once it answers.
//
// The cache is bounded: it holds up to Capacity links, and a full cache drops links that were not
// asked for since the clock hand last passed them (the CLOCK approximation of least recently used).
// Codes that are not stored are not kept: another instance may store them any moment.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "service/storage/LinkStore.h"

class TLinkCache {
public:
  // Capacity 0: no cache, every Find asks the store.
  TLinkCache(TLinkStore& AStore, size_t Capacity,
             std::chrono::milliseconds CheckInterval = std::chrono::milliseconds(500));
  ~TLinkCache();
  TLinkCache(const TLinkCache&) = delete;
  TLinkCache& operator=(const TLinkCache&) = delete;

  // The link with this code, from memory or else from the store (and then kept); none when it is
  // not stored. Its Visits are those of when it was read: ask the store for a current count.
  std::shared_ptr<const TStoredLink> Find(std::string_view Code);
  // The link with this code if it is in memory now (the store is not asked); Holds says whether.
  std::shared_ptr<const TStoredLink> Held(std::string_view Code);
  bool Holds(std::string_view Code) { return Held(Code) != nullptr; }

  // Asks the store for its state stamp now and empties the cache when it moved; the checking
  // thread calls it on its own.
  void CheckStamp();

  // Links held now.
  size_t Size();

private:
  struct THash {
    using is_transparent = void;
    size_t operator()(std::string_view Text) const { return std::hash<std::string_view>{}(Text); }
  };
  struct TEntry {
    std::shared_ptr<const TStoredLink> Link;
    bool Referenced = false;  // asked for since the clock hand last passed
  };
  using TMap = std::unordered_map<std::string, TEntry, THash, std::equal_to<>>;
  // Codes are spread over shards, each with its own lock, so that threads rarely wait for each other.
  struct TShard {
    std::mutex Mutex;
    TMap Links;
    std::vector<TMap::value_type*> Ring;  // the clock: every entry of Links once
    size_t Hand = 0;
  };
  static constexpr size_t ShardCount = 16;

  TShard& ShardOf(std::string_view Code);
  void Keep(TShard& Shard, std::string_view Code, std::shared_ptr<const TStoredLink> Link, uint64_t ReadIn);
  void Clear();
  void CheckLoop(std::chrono::milliseconds Interval);

  TLinkStore& Store;
  const size_t ShardCapacity;  // 0: the cache is off
  TShard Shards[ShardCount];
  // Moves each time the cache is emptied: a link read from the store before then is not kept, as
  // its state may be older than the emptying.
  std::atomic<uint64_t> Generation{0};
  std::mutex CheckMutex;  // one check at a time
  std::optional<int64_t> LastStamp;
  bool Unreadable = false;  // the last check could not read the stamp
  std::mutex StopMutex;
  std::condition_variable StopSignal;
  bool Stopping = false;
  std::thread Checker;
};
