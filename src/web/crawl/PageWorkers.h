// Threads that do the page work of a parallel crawl beside its transfer loop: the loop hands over a
// job, a worker does it with state of its own (its buffers), and the loop takes the jobs back as they
// are done, in the order they were done. A job that throws comes back with its exception; the other
// workers go on. Internal to src/web.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

template <class TJob>
class TPageWorkers {
public:
  // Work(Worker, Job) does one job on the worker numbered Worker (0 to Threads - 1); Done is called on
  // the worker's thread after each job, with no lock held (to wake the loop).
  TPageWorkers(size_t Threads, std::function<void(size_t, TJob&)> AWork, std::function<void()> ADone)
      : Work(std::move(AWork)), Done(std::move(ADone)) {
    for (size_t I = 0; I < Threads; ++I) Pool.emplace_back([this, I] { Run(I); });
  }
  // Jobs not begun are dropped; the ones under way are waited for.
  ~TPageWorkers() {
    {
      const std::lock_guard<std::mutex> Guard(Mutex);
      Ending = true;
      Waiting.clear();
    }
    Wanted.notify_all();
    for (std::thread& Thread : Pool) Thread.join();
  }
  TPageWorkers(const TPageWorkers&) = delete;
  TPageWorkers& operator=(const TPageWorkers&) = delete;

  // The job stays the caller's; it is not touched by the caller until it comes back from TakeDone.
  void Submit(TJob& Job) {
    {
      const std::lock_guard<std::mutex> Guard(Mutex);
      Waiting.push_back(&Job);
    }
    Wanted.notify_one();
  }

  // A job done since the last call, with what it threw (null when nothing), or nullptr when none is.
  TJob* TakeDone(std::exception_ptr& Thrown) {
    const std::lock_guard<std::mutex> Guard(Mutex);
    return TakeLocked(Thrown);
  }
  // The same, waiting up to Wait for one.
  template <class TDuration>
  TJob* WaitDone(std::exception_ptr& Thrown, TDuration Wait) {
    std::unique_lock<std::mutex> Guard(Mutex);
    Finished.wait_for(Guard, Wait, [&] { return !Ready.empty(); });
    return TakeLocked(Thrown);
  }

private:
  TJob* TakeLocked(std::exception_ptr& Thrown) {
    if (Ready.empty()) return nullptr;
    TJob* const Job = Ready.front().first;
    Thrown = std::move(Ready.front().second);
    Ready.pop_front();
    return Job;
  }

  void Run(size_t Worker) {
    for (;;) {
      TJob* Job = nullptr;
      {
        std::unique_lock<std::mutex> Guard(Mutex);
        Wanted.wait(Guard, [&] { return Ending || !Waiting.empty(); });
        if (Ending) return;
        Job = Waiting.front();
        Waiting.pop_front();
      }
      std::exception_ptr Thrown;
      try {
        Work(Worker, *Job);
      } catch (...) {
        Thrown = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> Guard(Mutex);
        Ready.emplace_back(Job, std::move(Thrown));
      }
      Finished.notify_one();
      Done();
    }
  }

  const std::function<void(size_t, TJob&)> Work;
  const std::function<void()> Done;
  std::mutex Mutex;
  std::condition_variable Wanted, Finished;
  std::deque<TJob*> Waiting;                                  // submitted, not begun
  std::deque<std::pair<TJob*, std::exception_ptr>> Ready;     // done, not taken
  bool Ending = false;
  std::vector<std::thread> Pool;  // last: they start with the rest in place
};
