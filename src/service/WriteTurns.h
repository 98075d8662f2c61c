// Writes to the store take turns in the order they ask. A large batch is written in slices and asks
// for a turn before each, so a small batch that arrives meanwhile waits for one slice at most, not
// for the whole large batch.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class TWriteTurns {
public:
  // Runs Work when it is the caller's turn (first come, first served), one at a time.
  template <typename TWork>
  auto Run(TWork&& Work) {
    std::unique_lock Lock(Mutex);
    const uint64_t Ticket = NextTicket++;
    Turn.wait(Lock, [&] { return Serving == Ticket; });
    Lock.unlock();
    struct TDone {
      TWriteTurns& Owner;
      ~TDone() {
        {
          std::lock_guard Lock(Owner.Mutex);
          ++Owner.Serving;
        }
        Owner.Turn.notify_all();
      }
    } Done{*this};
    return Work();
  }

private:
  std::mutex Mutex;
  std::condition_variable Turn;
  uint64_t NextTicket = 0;
  uint64_t Serving = 0;
};
