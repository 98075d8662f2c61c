#include "support/PostgresServer.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace {

// One end of a pipe, closed with the object.
struct TFd {
  int Fd = -1;
  ~TFd() { Close(); }
  void Close() {
    if (Fd >= 0) close(Fd);
    Fd = -1;
  }
};

void MakePipe(TFd& Read, TFd& Write) {
  int Ends[2];
  if (pipe2(Ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  Read.Fd = Ends[0];
  Write.Fd = Ends[1];
}

// Starts Program with Args; the file actions say where its standard streams go.
pid_t Spawn(const std::string& Program, const std::vector<std::string>& Args, posix_spawn_file_actions_t* Actions) {
  std::vector<char*> Argv;
  Argv.push_back(const_cast<char*>(Program.c_str()));
  for (const std::string& Arg : Args) Argv.push_back(const_cast<char*>(Arg.c_str()));
  Argv.push_back(nullptr);
  pid_t Pid = -1;
  const int Error = posix_spawnp(&Pid, Program.c_str(), Actions, nullptr, Argv.data(), environ);
  if (Error != 0) throw std::system_error(Error, std::generic_category(), "cannot start " + Program);
  return Pid;
}

std::string ScriptPath() {
  if (const char* Override = std::getenv("POSTGRES_SERVER_SCRIPT")) return Override;
  return POSTGRES_SERVER_SCRIPT;
}

}  // namespace

std::string RunProgram(const std::string& Program, const std::vector<std::string>& Args) {
  TFd OutRead, OutWrite, ErrRead, ErrWrite;
  MakePipe(OutRead, OutWrite);
  MakePipe(ErrRead, ErrWrite);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&Actions, OutWrite.Fd, 1);
  posix_spawn_file_actions_adddup2(&Actions, ErrWrite.Fd, 2);
  pid_t Pid = -1;
  try {
    Pid = Spawn(Program, Args, &Actions);
  } catch (...) {
    posix_spawn_file_actions_destroy(&Actions);
    throw;
  }
  posix_spawn_file_actions_destroy(&Actions);
  OutWrite.Close();
  ErrWrite.Close();

  // Both streams are read together, so that neither fills up while the other is waited on.
  std::string Out, Err;
  pollfd Fds[2] = {{OutRead.Fd, POLLIN, 0}, {ErrRead.Fd, POLLIN, 0}};
  std::string* Sinks[2] = {&Out, &Err};
  int Open = 2;
  while (Open > 0) {
    if (poll(Fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int I = 0; I < 2; ++I) {
      if (Fds[I].fd < 0 || Fds[I].revents == 0) continue;
      char Buffer[4096];
      const ssize_t Got = read(Fds[I].fd, Buffer, sizeof Buffer);
      if (Got > 0) {
        Sinks[I]->append(Buffer, static_cast<size_t>(Got));
      } else if (Got == 0 || errno != EINTR) {
        Fds[I].fd = -1;
        --Open;
      }
    }
  }
  int Status = 0;
  while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(Status))
    throw std::runtime_error(Program + " ended by signal " + std::to_string(WTERMSIG(Status)) + ": " + Err);
  if (WEXITSTATUS(Status) != 0)
    throw std::runtime_error(Program + " failed with exit code " + std::to_string(WEXITSTATUS(Status)) + ": " + Err);
  return Out;
}

TPostgresServer::TPostgresServer(const std::string& Parent) {
  FolderPath = Parent.empty() ? Script({"start"}) : Script({"start", Parent});
  while (!FolderPath.empty() && FolderPath.back() == '\n') FolderPath.pop_back();

  TFd Read, Write;
  MakePipe(Read, Write);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Read.Fd, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  try {
    Guard = Spawn(ScriptPath(), {"guard", FolderPath}, &Actions);
  } catch (...) {
    posix_spawn_file_actions_destroy(&Actions);
    Script({"remove", FolderPath});
    throw;
  }
  posix_spawn_file_actions_destroy(&Actions);
  GuardPipe = Write.Fd;
  Write.Fd = -1;
}

TPostgresServer::~TPostgresServer() {
  // Closing the pipe lets the guard stop the server and remove its folder; waiting for it makes
  // that done before the next suite starts.
  close(GuardPipe);
  while (waitpid(Guard, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::string TPostgresServer::Script(const std::vector<std::string>& Args) { return RunProgram(ScriptPath(), Args); }

std::string TPostgresServer::NewDatabase(const std::string& Name) {
  std::string Uri = Script({"uri", FolderPath, Name});
  while (!Uri.empty() && Uri.back() == '\n') Uri.pop_back();
  return Uri;
}

std::string TPostgresServer::Sql(const std::string& Name, const std::string& Statement) {
  return Script({"psql", FolderPath, "-d", Name, "-At", "-c", Statement});
}

void TPostgresServer::Stop() { Script({"stop", FolderPath}); }

void TPostgresServer::Resume() { Script({"resume", FolderPath}); }

void TPostgresServer::Pause() { Script({"pause", FolderPath}); }

void TPostgresServer::Continue() { Script({"continue", FolderPath}); }

void TPostgresServer::Kill() { Script({"kill", FolderPath}); }

TPostgresServer& SharedPostgres() {
  static TPostgresServer Server;
  return Server;
}
