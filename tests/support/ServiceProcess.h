// The real shortlink-service, started for a test on 127.0.0.1 with a free port and a database in a
// temporary folder of its own, and stopped (SIGTERM) when the object goes.
//
// Usage:
//   ServiceProcess Service(SHORTLINK_SERVICE_PATH);              // path of the built program
//   Service.Start({"--rate-limit", "0"});                         // extra options
//   ... HTTP to Service.Url("/index.php?m=api&a=addall") ...
//   Service.Kill();  Service.Start();                             // same database, new port
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ServiceProcess {
public:
  explicit ServiceProcess(std::string Program);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Starts the program with --listen 127.0.0.1:0 --db <folder>/links.db and ExtraArgs, and waits
  // (up to 20 s) until it says where it listens. Fails the running test when it does not start.
  void Start(const std::vector<std::string>& ExtraArgs = {});
  // SIGTERM and wait: a clean stop. Returns the exit status (as from waitpid's WEXITSTATUS).
  int Stop();
  // SIGKILL and wait: a crash.
  void Kill();
  bool Running() const { return Pid > 0; }
  pid_t ProcessId() const { return Pid; }
  // What Start passes as --db from now on, in place of the SQLite file in the folder (for
  // instance a PostgreSQL URI).
  void UseDatabase(std::string Db) { Database = std::move(Db); }
  // What Start gives the program as its descriptor limit (soft and hard) from now on; 0: the test's.
  void LimitDescriptors(unsigned long Count) { DescriptorLimit = Count; }

  int Port() const { return ListenPort; }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(ListenPort); }
  std::string Url(const std::string& Path = "") const { return "http://" + HostPort() + Path; }
  std::string DbPath() const { return FolderPath + "/links.db"; }
  std::string Folder() const { return FolderPath; }
  // What the program wrote to stderr so far.
  std::string Log() const;

private:
  std::string Program;
  std::string FolderPath;
  pid_t Pid = -1;
  int ListenPort = 0;
  int Starts = 0;
  std::string Database;  // empty: DbPath()
  unsigned long DescriptorLimit = 0;
  std::string LogPath() const;
};
