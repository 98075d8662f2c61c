// The heap's memory goes back to the system once batches have stopped for a while: never while one
// is under way or they keep coming, once per quiet spell, and again after the next batch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "service/IdleMemoryTrimmer.h"

namespace {

TEST(TrimDecision, OncePerQuietSpellAfterBatchesNeverDuringThem) {
  // What the watcher sees at each look (batches begun, ended) and whether it trims then.
  struct TLook {
    TLargeWork Now;
    bool Trim;
  };
  const TLook Looks[] = {
      {{3, 3}, false},  // what was there at the start
      {{3, 3}, false},  // nothing used since
      {{4, 4}, false},  // a batch came and went since the last look: more may follow
      {{4, 4}, true},   // a whole quiet interval
      {{4, 4}, false},  // given back already
      {{5, 4}, false},  // a long batch under way...
      {{5, 4}, false},  // ...with nothing changing
      {{5, 5}, false},  // it just ended
      {{6, 5}, false},  // and the next began
      {{6, 6}, false},
      {{7, 7}, false},  // batches keep coming
      {{7, 7}, true},
      {{7, 7}, false},
  };
  TTrimDecision Decision({3, 3});
  for (size_t I = 0; I < std::size(Looks); ++I)
    EXPECT_EQ(Decision.TrimNow(Looks[I].Now), Looks[I].Trim) << "look " << I;
}

TEST(IdleMemoryTrimmer, TrimsOnItsOwnThreadOnceBatchesStop) {
  using namespace std::chrono_literals;
  std::atomic<uint64_t> Batches{0};
  std::atomic<int> Trims{0};
  {
    const TIdleMemoryTrimmer Trimmer([&] { return TLargeWork{Batches.load(), Batches.load()}; }, [&] { ++Trims; }, 10ms);
    Batches = 1;
    for (int I = 0; I < 500 && Trims == 0; ++I) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(Trims, 1);
  }  // and stops at once when it goes
}

}  // namespace
