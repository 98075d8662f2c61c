// webtk run as a process for the tests, WEBTK_PATH being the program: its arguments, a text for its
// standard input, and what it writes on standard output and error.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef WEBTK_PATH
#error "WEBTK_PATH is defined by the build"
#endif

extern char** environ;

// A running webtk with pipes to its standard input, output and error. Environment ("NAME=value" each)
// sets variables for it alone, over those of the test.
class TWebtk {
public:
  explicit TWebtk(const std::vector<std::string>& Args, const std::string& Input = "",
                  const std::vector<std::string>& Environment = {}) {
    int In[2], Out[2], Err[2];
    // Close-on-exec, so that a webtk started beside this one holds none of its pipes open (its standard
    // input would not end while the other runs); the duplicates made for the child are inherited.
    if (pipe2(In, O_CLOEXEC) != 0 || pipe2(Out, O_CLOEXEC) != 0 || pipe2(Err, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, In[0], 0);
    posix_spawn_file_actions_adddup2(&Actions, Out[1], 1);
    posix_spawn_file_actions_adddup2(&Actions, Err[1], 2);
    for (const int Fd : {In[0], In[1], Out[0], Out[1], Err[0], Err[1]}) posix_spawn_file_actions_addclose(&Actions, Fd);
    std::vector<std::string> Argv = {WEBTK_PATH};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    std::vector<char*> Pointers;
    for (std::string& Arg : Argv) Pointers.push_back(Arg.data());
    Pointers.push_back(nullptr);
    std::vector<std::string> Variables = Environment;
    for (char** Variable = environ; *Variable != nullptr; ++Variable) {
      const std::string Name = std::string(*Variable).substr(0, std::string(*Variable).find('=') + 1);
      if (std::none_of(Environment.begin(), Environment.end(),
                       [&](const std::string& Set) { return Set.rfind(Name, 0) == 0; }))
        Variables.emplace_back(*Variable);
    }
    std::vector<char*> VariablePointers;
    for (std::string& Variable : Variables) VariablePointers.push_back(Variable.data());
    VariablePointers.push_back(nullptr);
    if (posix_spawn(&Pid, WEBTK_PATH, &Actions, nullptr, Pointers.data(), VariablePointers.data()) != 0)
      throw std::runtime_error("cannot start webtk");
    posix_spawn_file_actions_destroy(&Actions);
    close(In[0]);
    close(Out[1]);
    close(Err[1]);
    OutFd = Out[0];
    ErrFd = Err[0];
    Writer = std::thread([Fd = In[1], Input] {
      // A program that ends before it has read all of its input breaks the pipe: the write fails
      // instead of killing the test.
      sigset_t Pipe;
      sigemptyset(&Pipe);
      sigaddset(&Pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &Pipe, nullptr);
      for (size_t Done = 0; Done < Input.size();) {
        const ssize_t N = write(Fd, Input.data() + Done, Input.size() - Done);
        if (N <= 0) break;
        Done += static_cast<size_t>(N);
      }
      close(Fd);
    });
  }
  ~TWebtk() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      Wait();
    }
  }

  // Reads what the program writes until Done(Out) holds or the program closes its output; false
  // when the deadline passes first.
  bool ReadUntil(const std::function<bool(const std::string&)>& Done, std::chrono::milliseconds Deadline) {
    const auto End = std::chrono::steady_clock::now() + Deadline;
    while (!Done(Out)) {
      if (std::chrono::steady_clock::now() > End) return false;
      if (!ReadSome(100)) return Done(Out);
    }
    return true;
  }

  void Signal(int Number) { kill(Pid, Number); }

  // Waits for the end, reading all of its output; the exit code, or 128 + the signal that ended it.
  int Wait() {
    while (ReadSome(100)) {
    }
    int Status = 0;
    waitpid(Pid, &Status, 0);
    Pid = -1;
    if (Writer.joinable()) Writer.join();
    close(OutFd);
    close(ErrFd);
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  }

  std::string Out, Err;
  // The program's peak resident memory as last seen while it ran (read every 20 ms: the kernel's
  // figure for the whole run would count the memory of this test, as the program was spawned from it).
  long MaxRssKb = 0;

private:
  // Reads what is there within TimeoutMs; false once both pipes are closed.
  bool ReadSome(int TimeoutMs) {
    pollfd Fds[2] = {{OutFd, POLLIN, 0}, {ErrFd, POLLIN, 0}};
    if (OutClosed && ErrClosed) return false;
    NotePeakMemory();
    if (poll(Fds, 2, std::min(TimeoutMs, 20)) <= 0) return true;
    char Buffer[65536];
    for (int K = 0; K < 2; ++K) {
      if (!(Fds[K].revents & (POLLIN | POLLHUP))) continue;
      bool& Closed = K == 0 ? OutClosed : ErrClosed;
      if (Closed) continue;
      const ssize_t N = read(Fds[K].fd, Buffer, sizeof Buffer);
      if (N <= 0)
        Closed = true;
      else
        (K == 0 ? Out : Err).append(Buffer, static_cast<size_t>(N));
    }
    return !(OutClosed && ErrClosed);
  }

  void NotePeakMemory() {
    std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
    for (std::string Line; std::getline(Status, Line);)
      if (Line.rfind("VmHWM:", 0) == 0) MaxRssKb = std::max(MaxRssKb, std::atol(Line.c_str() + 6));
  }

  pid_t Pid = -1;
  int OutFd = -1, ErrFd = -1;
  bool OutClosed = false, ErrClosed = false;
  std::thread Writer;
};

struct TResult {
  int Exit;
  std::string Out, Err;
};

inline TResult RunWebtk(const std::vector<std::string>& Args, const std::string& Input = "",
                        const std::vector<std::string>& Environment = {}) {
  TWebtk Program(Args, Input, Environment);
  const int Exit = Program.Wait();
  return {Exit, Program.Out, Program.Err};
}
