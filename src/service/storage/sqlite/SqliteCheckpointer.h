// Copies the write-ahead log of a SQLite file back into the file on a thread of its own, so that a
// commit never waits for that copy: a commit syncs only the log (which is what makes it durable),
// and a large batch's reply does not also wait while megabytes of pages are written and synced a
// second time. The writer's connection turns its own automatic checkpoints off.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

class TSqliteCheckpointer {
public:
  // Opens its own connection to the file at Path (throws ELinkStoreError) and starts the thread,
  // which checkpoints after each Wake() and at least every Interval.
  explicit TSqliteCheckpointer(const std::string& Path,
                               std::chrono::milliseconds Interval = std::chrono::seconds(1));
  // Stops the thread after a last checkpoint.
  ~TSqliteCheckpointer();
  TSqliteCheckpointer(const TSqliteCheckpointer&) = delete;
  TSqliteCheckpointer& operator=(const TSqliteCheckpointer&) = delete;

  // A commit happened: checkpoint soon.
  void Wake();

private:
  void Loop(std::chrono::milliseconds Interval);
  void Checkpoint();

  sqlite3* Db = nullptr;
  std::mutex Mutex;
  std::condition_variable Signal;
  bool Woken = false, Stopping = false;
  std::thread Thread;
};
