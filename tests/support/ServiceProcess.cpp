/*
 * Runs a child program with fork and execv, and learns its port by polling the log file that takes
 * the child's stderr. Pid is the state the methods share: it is positive from a successful fork
 * until waitpid has reaped the child, and Running() looks at nothing else. Stop and Kill both reap
 * and reset it, after which Start may be called again on the same folder.
 */
#include "support/ServiceProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

ServiceProcess::ServiceProcess(std::string AProgram) : Program(std::move(AProgram)) {
  std::string Template = (std::filesystem::temp_directory_path() / "shortlink-service-XXXXXX").string();
  if (!mkdtemp(Template.data())) ADD_FAILURE() << "cannot make a temporary folder";
  FolderPath = Template;
}

ServiceProcess::~ServiceProcess() {
  if (Running()) Stop();
  std::error_code Ignored;
  std::filesystem::remove_all(FolderPath, Ignored);
}

std::string ServiceProcess::LogPath() const { return FolderPath + "/service-" + std::to_string(Starts) + ".log"; }

std::string ServiceProcess::Log() const {
  std::ifstream In(LogPath());
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

void ServiceProcess::Start(const std::vector<std::string>& ExtraArgs) {
  ASSERT_FALSE(Running()) << "started twice";
  // The count must rise before LogPath() is used: a new file for each run keeps the poll below
  // from matching the listening line, and so the old port, of an earlier run.
  ++Starts;
  std::vector<std::string> Args = {Program, "--listen", "127.0.0.1:0", "--db", Database.empty() ? DbPath() : Database};
  Args.insert(Args.end(), ExtraArgs.begin(), ExtraArgs.end());
  const std::string Log = LogPath();
  Pid = fork();
  ASSERT_GE(Pid, 0) << "fork failed";
  if (Pid == 0) {
    std::vector<char*> Argv;
    for (auto& Arg : Args) Argv.push_back(Arg.data());
    Argv.push_back(nullptr);
    if (!freopen(Log.c_str(), "w", stderr)) _exit(126);
    if (DescriptorLimit) {
      const rlimit Limit{DescriptorLimit, DescriptorLimit};
      if (setrlimit(RLIMIT_NOFILE, &Limit) != 0) _exit(125);
    }
    execv(Argv[0], Argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output inherited
    // from the test process; the parent notices the end through waitpid.
    _exit(127);
  }
  // The program says "listening on http://127.0.0.1:PORT" once it accepts connections.
  const std::regex Listening("listening on http://127\\.0\\.0\\.1:([0-9]+)");
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < Deadline) {
    std::smatch Match;
    const std::string Text = this->Log();
    if (std::regex_search(Text, Match, Listening)) {
      ListenPort = std::stoi(Match[1]);
      return;
    }
    int Status = 0;
    if (waitpid(Pid, &Status, WNOHANG) == Pid) {
      // The child is reaped and its id may be reused, so Stop and Kill must no longer signal it.
      Pid = -1;
      FAIL() << "shortlink-service ended at start: " << Text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Kill();
  FAIL() << "shortlink-service did not start within 20 s: " << this->Log();
}

int ServiceProcess::Stop() {
  if (!Running()) return -1;
  kill(Pid, SIGTERM);
  int Status = 0;
  waitpid(Pid, &Status, 0);
  Pid = -1;
  // A death by signal is folded into the same number: SIGKILL (9) gives 137.
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

void ServiceProcess::Kill() {
  if (!Running()) return;
  kill(Pid, SIGKILL);
  int Status = 0;
  waitpid(Pid, &Status, 0);
  Pid = -1;
}
