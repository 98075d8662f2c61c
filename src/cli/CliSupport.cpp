#include "cli/CliSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "cli/Commands.h"
#include "platform/CodePage.h"
#include "scan/AsciiCase.h"
#include "web/download/BodyDecoding.h"

namespace {

// An open file descriptor, closed on the way out.
struct TFileDescriptor {
  explicit TFileDescriptor(int AFd) : Fd(AFd) {}
  ~TFileDescriptor() {
    if (Fd >= 0) close(Fd);
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  const int Fd;
};

// Opens a file given on the command line for reading, or says in one line why it cannot be.
int OpenInput(const std::string& Path) {
  const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    if (errno == ENOENT) throw TInputError("no such file: " + Path);
    throw TInputError("cannot read " + Path + ": " + std::strerror(errno));
  }
  struct stat Info;
  if (fstat(Fd, &Info) == 0 && S_ISDIR(Info.st_mode)) {
    close(Fd);
    throw TInputError(Path + " is a folder, not a file");
  }
  return Fd;
}

// Appends up to MaxBytes bytes of Fd to Bytes, and tells whether the file ended within them.
bool ReadUpTo(int Fd, std::string& Bytes, size_t MaxBytes, const std::string& Name) {
  char Buffer[65536];
  while (Bytes.size() < MaxBytes) {
    const ssize_t N = read(Fd, Buffer, std::min(sizeof Buffer, MaxBytes - Bytes.size()));
    if (N == 0) return true;
    if (N < 0) {
      if (errno == EINTR) continue;
      throw TInputError("cannot read " + Name + ": " + std::strerror(errno));
    }
    Bytes.append(Buffer, static_cast<size_t>(N));
  }
  return false;
}

}  // namespace

std::string ReadSource(const std::string& Source, int64_t MaxBytes) {
  const bool Standard = Source == "-";
  const std::string Name = Standard ? std::string("standard input") : Source;
  const TFileDescriptor File(Standard ? -1 : OpenInput(Source));  // standard input stays open
  const int Fd = Standard ? STDIN_FILENO : File.Fd;
  struct stat Info;
  const auto Limit = static_cast<size_t>(MaxBytes);
  const auto TooLarge = [&] {
    return TInputError(Name + " is larger than " + std::to_string(MaxBytes / (1024 * 1024)) +
                       " MiB, the size limit of a page");
  };
  if (fstat(Fd, &Info) == 0 && S_ISREG(Info.st_mode) && static_cast<uint64_t>(Info.st_size) > Limit) throw TooLarge();
  std::string Bytes;
  // One byte more than the limit tells a longer input that does not say its size (a pipe).
  if (!ReadUpTo(Fd, Bytes, Limit + 1, Name) || Bytes.size() > Limit) throw TooLarge();
  return Bytes;
}

TInputFile::TInputFile(const std::string& APath) : Path(APath), Fd(OpenInput(APath)) {}

TInputFile::~TInputFile() { close(Fd); }

void TInputFile::ReadUpTo(TBuffer& Buffer, size_t MaxBytes) {
  // A regular file says how much there is to read (what it gains meanwhile is not waited for); a pipe
  // or a device is read until it ends.
  struct stat Info;
  const bool Sized = fstat(Fd, &Info) == 0 && S_ISREG(Info.st_mode);
  const size_t Want = Sized ? std::min(MaxBytes, static_cast<size_t>(Info.st_size)) : MaxBytes;
  while (Buffer.Size < Want) {
    if (Buffer.Size == Buffer.Capacity) {
      const size_t Grown = std::min(MaxBytes, std::max({Want, 2 * Buffer.Capacity, size_t{65536}}));
      auto Data = std::make_unique_for_overwrite<char[]>(Grown);
      if (Buffer.Size > 0) std::memcpy(Data.get(), Buffer.Data.get(), Buffer.Size);
      Buffer.Data = std::move(Data);
      Buffer.Capacity = Grown;
    }
    const ssize_t N = read(Fd, Buffer.Data.get() + Buffer.Size, std::min(Buffer.Capacity, Want) - Buffer.Size);
    if (N == 0) return;
    if (N < 0) {
      if (errno == EINTR) continue;
      throw TInputError("cannot read " + Path + ": " + std::strerror(errno));
    }
    Buffer.Size += static_cast<size_t>(N);
  }
}

std::u16string DecodeAsDownload(std::string Bytes) {
  TMemoryStream Body(std::move(Bytes));
  std::u16string Text;
  DecodeResponseBody(Body, Text);  // a body called UTF-8 that is not keeps its ANSI decoding
  return Text;
}

std::u16string ArgumentText(const std::string& Text, std::string_view What) {
  std::u16string Wide;
  if (!Utf8ToWideStrict(Text, Wide)) throw TCliError(ExitUsage, std::string(What) + " is not UTF-8 text");
  return Wide;
}

bool IsWebAddress(std::string_view Text) {
  return StartsWithLowerCased(Text, "http://") || StartsWithLowerCased(Text, "https://");
}

std::string WebAddressArgument(std::string_view Text, std::initializer_list<std::string_view> Schemes,
                               std::string_view What) {
  std::string Allowed;
  for (const std::string_view Scheme : Schemes) {
    if (Text.size() > Scheme.size() + 3 && EqualsLowerCased(Text.substr(0, Scheme.size()), Scheme) &&
        Text.substr(Scheme.size(), 3) == "://")
      return std::string(Scheme).append(Text.substr(Scheme.size()));
    Allowed.append(Allowed.empty() ? "" : " or ").append(Scheme).append("://");
  }
  throw TInputError(std::string(What) + " must be an " + Allowed + " address: " + std::string(Text));
}

void WriteOutput(std::string_view Bytes) {
  if (std::fwrite(Bytes.data(), 1, Bytes.size(), stdout) != Bytes.size() || std::fflush(stdout) != 0)
    throw TCliError(ExitFailed, std::string("cannot write the output: ") + std::strerror(errno));
}

TOutput::TOutput(const std::string& Path) {
  if (Path.empty()) return;
  File = std::fopen(Path.c_str(), "wb");
  if (File == nullptr) throw TCliError(ExitUsage, "cannot write " + Path + ": " + std::strerror(errno));
}

TOutput::~TOutput() {
  if (File != nullptr) std::fclose(File);
}
