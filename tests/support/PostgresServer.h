// A real PostgreSQL server for a test suite, made by tests/support/postgres-server.sh in a folder of
// its own on a free port of 127.0.0.1. It is removed when the object goes, and also when the test
// process dies without cleaning up: a guard process waits on a pipe that only this process holds.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class TPostgresServer {
public:
  // Starts the server, in a folder under Parent (default: the temporary folder); throws
  // std::runtime_error (with the script's messages) when it cannot.
  explicit TPostgresServer(const std::string& Parent = "");
  ~TPostgresServer();
  TPostgresServer(const TPostgresServer&) = delete;
  TPostgresServer& operator=(const TPostgresServer&) = delete;

  // Makes database Name (lower-case letters, digits, '_') owned by the role shortlink, and gives
  // its URI: postgresql://shortlink:PASSWORD@127.0.0.1:PORT/Name.
  std::string NewDatabase(const std::string& Name);
  // Runs SQL in database Name as the superuser; gives what psql printed (unaligned, tuples only).
  std::string Sql(const std::string& Name, const std::string& Statement);

  // Stops the server (fast shutdown: connections are cut) and starts it again on the same port.
  void Stop();
  void Resume();
  // Freezes every process of the server (SIGSTOP) and lets them go on again (SIGCONT).
  void Pause();
  void Continue();
  // Kills every process of the server (SIGKILL), as a crash does; Resume starts it again.
  void Kill();

  // The server's folder (data, socket, log).
  const std::string& Folder() const { return FolderPath; }

private:
  std::string Script(const std::vector<std::string>& Args);

  std::string FolderPath;
  pid_t Guard = -1;
  int GuardPipe = -1;  // write end; the guard removes the server when it closes
};

// One server for the whole test program, started on first use and removed when the program ends.
TPostgresServer& SharedPostgres();

// Runs Program with Args (no shell) and gives its standard output; throws std::runtime_error with
// its exit code (or signal) and standard error when it does not exit with 0.
std::string RunProgram(const std::string& Program, const std::vector<std::string>& Args);
