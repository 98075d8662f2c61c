#include "service/storage/sqlite/SqliteCheckpointer.h"

#include <sqlite3.h>

#include "service/ServiceLog.h"
#include "service/storage/LinkStore.h"

TSqliteCheckpointer::TSqliteCheckpointer(const std::string& Path, std::chrono::milliseconds Interval) {
  if (sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    const std::string Message = Db ? sqlite3_errmsg(Db) : "out of memory";
    sqlite3_close(Db);
    throw ELinkStoreError("SQLite: cannot open " + Path + " for checkpoints: " + Message);
  }
  Thread = std::thread([this, Interval] { Loop(Interval); });
}

TSqliteCheckpointer::~TSqliteCheckpointer() {
  {
    std::lock_guard Lock(Mutex);
    Stopping = true;
  }
  Signal.notify_all();
  Thread.join();
  Checkpoint();
  sqlite3_close(Db);
}

void TSqliteCheckpointer::Wake() {
  {
    std::lock_guard Lock(Mutex);
    Woken = true;
  }
  Signal.notify_all();
}

void TSqliteCheckpointer::Checkpoint() {
  // A connection opens the log only with its first read: until then a checkpoint would do nothing.
  sqlite3_exec(Db, "SELECT 1 FROM sqlite_schema LIMIT 1", nullptr, nullptr, nullptr);
  // PASSIVE: copies what no reader still needs, without waiting for readers or the writer. What it
  // leaves is copied by a later one.
  const int Rc = sqlite3_wal_checkpoint_v2(Db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (Rc != SQLITE_OK && Rc != SQLITE_BUSY)
    TLogLine() << "shortlink-service: SQLite checkpoint: " << sqlite3_errmsg(Db);
}

void TSqliteCheckpointer::Loop(std::chrono::milliseconds Interval) {
  std::unique_lock Lock(Mutex);
  while (!Stopping) {
    Signal.wait_for(Lock, Interval, [this] { return Woken || Stopping; });
    if (Stopping) break;
    Woken = false;
    Lock.unlock();
    Checkpoint();
    Lock.lock();
  }
}
