// Writes to the store take turns in the order they ask. A large batch gives way between its parts
// while another writer waits (TBatchTurns), so a small batch that arrives meanwhile waits for one
// part at most, not for the whole large batch; while nobody waits, the large batch goes on as one.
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

  // For the work that has the turn: whether others have asked for one since.
  bool OthersWait() {
    std::lock_guard Lock(Mutex);
    return NextTicket > Serving + 1;
  }

  // For the work that has the turn: lets everyone who waits now have theirs, then goes on.
  void GiveWay() {
    std::unique_lock Lock(Mutex);
    const uint64_t Ticket = NextTicket++;
    ++Serving;
    Turn.notify_all();
    Turn.wait(Lock, [&] { return Serving == Ticket; });
  }

private:
  std::mutex Mutex;
  std::condition_variable Turn;
  uint64_t NextTicket = 0;
  uint64_t Serving = 0;
};
