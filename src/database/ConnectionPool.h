// The idle database connections of a store, and the lease that lends one to a single call: taken
// from the pool (or opened when none is idle), and given back afterwards when it may serve the next
// caller. Both backends hold their connections this way.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// TConnection has `bool Reusable() const`: false when it must not serve another call (lost, or a
// transaction left open), and it is then closed instead of pooled.
template <typename TConnection>
class TConnectionPool {
public:
  using TOpen = std::function<std::unique_ptr<TConnection>()>;

  // Open makes a new connection (and may throw); at most MaxIdle connections wait in the pool.
  TConnectionPool(TOpen AOpen, size_t AMaxIdle) : Open(std::move(AOpen)), MaxIdle(AMaxIdle) {}

  class TLease {
  public:
    explicit TLease(TConnectionPool& APool) : Pool(APool) {
      {
        std::lock_guard Lock(Pool.Mutex);
        if (!Pool.Idle.empty()) {
          Connection = std::move(Pool.Idle.back());
          Pool.Idle.pop_back();
          Pooled = true;
        }
      }
      if (!Connection) Connection = Pool.Open();
    }
    ~TLease() {
      if (!Connection->Reusable()) return;
      std::lock_guard Lock(Pool.Mutex);
      if (Pool.Idle.size() < Pool.MaxIdle) Pool.Idle.push_back(std::move(Connection));
    }
    TLease(const TLease&) = delete;
    TLease& operator=(const TLease&) = delete;
    TConnection& operator*() { return *Connection; }
    TConnection* operator->() { return Connection.get(); }

    bool Pooled = false;  // it waited in the pool, so it may have been lost meanwhile

  private:
    TConnectionPool& Pool;
    std::unique_ptr<TConnection> Connection;
  };

  // Closes every idle connection (after the server went away, none of them works).
  void DropIdle() {
    std::vector<std::unique_ptr<TConnection>> Dropped;
    std::lock_guard Lock(Mutex);
    Dropped.swap(Idle);
  }

private:
  const TOpen Open;
  const size_t MaxIdle;
  std::mutex Mutex;
  std::vector<std::unique_ptr<TConnection>> Idle;
};
