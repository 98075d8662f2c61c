/*
 * Turns what a command is given into data it can work on: files and standard input into bytes,
 * bytes into UTF-16 text, arguments into checked addresses and TLS settings. Input is read either
 * whole, under a size limit, or piece by piece through an object that keeps its descriptor; both
 * ways open files through one helper. Whole input can then go to one of two decoders. Failures
 * leave as exceptions: TInputError for input that cannot be used, TCliError with an exit code for
 * the rest.
 */
#include "cli/CliSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "cli/Commands.h"
#include "platform/CodePage.h"
#include "scan/AsciiCase.h"
#include "scan/TextLines.h"
#include "web/download/BodyDecoding.h"

namespace {

// An open file descriptor, closed on the way out.
struct TFileDescriptor {
  // A negative descriptor means nothing to close, which is how standard input passes through
  // ReadSource.
  explicit TFileDescriptor(int AFd) : Fd(AFd) {}
  ~TFileDescriptor() {
    if (Fd >= 0) close(Fd);
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  const int Fd;
};

// Opens a file given on the command line for reading, or says in one line why it cannot be. Info
// receives what fstat says of it (st_mode 0 when it cannot say).
int OpenInput(const std::string& Path, struct stat& Info) {
  const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    if (errno == ENOENT) throw TInputError("no such file: " + Path);
    throw TInputError("cannot read " + Path + ": " + std::strerror(errno));
  }
  // With mode 0 the file counts as neither folder nor regular file, so callers do not rely on its
  // size.
  if (fstat(Fd, &Info) != 0) Info.st_mode = 0;
  if (S_ISDIR(Info.st_mode)) {
    // No object owns the descriptor yet, so it is closed by hand before the throw.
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
      // A signal came before any byte was read; nothing is lost by asking again.
      if (errno == EINTR) continue;
      throw TInputError("cannot read " + Name + ": " + std::strerror(errno));
    }
    Bytes.append(Buffer, static_cast<size_t>(N));
  }
  // The limit was reached before the end was seen, even if no byte follows.
  return false;
}

}  // namespace

std::string ReadSource(const std::string& Source, int64_t MaxBytes) {
  const bool Standard = Source == "-";
  const std::string Name = Standard ? std::string("standard input") : Source;
  struct stat Info;
  const TFileDescriptor File(Standard ? -1 : OpenInput(Source, Info));  // standard input stays open
  const int Fd = Standard ? STDIN_FILENO : File.Fd;
  const auto Limit = static_cast<size_t>(MaxBytes);
  const auto TooLarge = [&] {
    return TInputError(Name + " is larger than " + std::to_string(MaxBytes / (1024 * 1024)) +
                       " MiB, the size limit of a page");
  };
  if (Standard && fstat(Fd, &Info) != 0) Info.st_mode = 0;
  // A regular file tells its size, so one that is too large is refused before any of it is read.
  if (S_ISREG(Info.st_mode) && static_cast<uint64_t>(Info.st_size) > Limit) throw TooLarge();
  std::string Bytes;
  // One byte more than the limit tells a longer input that does not say its size (a pipe).
  if (!ReadUpTo(Fd, Bytes, Limit + 1, Name) || Bytes.size() > Limit) throw TooLarge();
  return Bytes;
}

// Open fills Left while Fd is being initialised, so Left must be declared before Fd; otherwise its
// own initialisation would wipe the size afterwards.
TInputFile::TInputFile(const std::string& APath) : Path(APath), Fd(Open(APath, Left)) {}

int TInputFile::Open(const std::string& Path, std::optional<size_t>& Left) {
  struct stat Info;
  const int Fd = OpenInput(Path, Info);
  if (S_ISREG(Info.st_mode)) Left = static_cast<size_t>(Info.st_size);
  return Fd;
}

TInputFile::~TInputFile() { close(Fd); }

// Fills Into as far as it can, since one read may bring less than asked. A regular file is read
// only up to its size at opening: with 10 bytes and Count 8, the calls return 8, 2, then 0.
size_t TInputFile::Read(char* Into, size_t Count) {
  const size_t Want = Left ? std::min(Count, *Left) : Count;
  size_t Done = 0;
  while (Done < Want) {
    const ssize_t N = read(Fd, Into + Done, Want - Done);
    if (N == 0) break;
    if (N < 0) {
      if (errno == EINTR) continue;
      throw TInputError("cannot read " + Path + ": " + std::strerror(errno));
    }
    Done += static_cast<size_t>(N);
  }
  if (Left) *Left = Done < Want ? 0 : *Left - Done;  // a file cut short meanwhile ends here
  return Done;
}

std::u16string DecodeAsDownload(std::string Bytes) {
  TMemoryStream Body(std::move(Bytes));
  std::u16string Text;
  DecodeResponseBody(Body, Text);  // a body called UTF-8 that is not keeps its ANSI decoding
  return Text;
}

std::u16string DecodeAsDocument(std::string Bytes) {
  TMemoryStream Body(std::move(Bytes));
  std::u16string Decoded;
  THarvestPreparation How;
  DecodeResponseBodyForHarvest(Body, {}, Decoded, How);
  // Only the Lines preparation needs its line ends rewritten; other text is returned as decoded.
  if (How != THarvestPreparation::Lines) return Decoded;
  // The lines end at the text's first NUL, as JoinLinesCRLF reads them.
  const std::u16string_view Kept = std::u16string_view(Decoded).substr(0, Decoded.find(u'\0'));
  const bool EndsWithBreak = !Kept.empty() && (Kept.back() == u'\n' || Kept.back() == u'\r');
  std::u16string Text = JoinLinesCRLF(Kept);
  // A break that joining put after an unfinished last line is taken off again, so the text ends as
  // the input did.
  if (!EndsWithBreak && Text.ends_with(u"\r\n")) Text.resize(Text.size() - 2);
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

TTlsSettings CommandTls(const TTlsOptions& Options) {
  TTlsSettings Tls;
  Tls.Enabled = true;
  Tls.OfferHttp2 = !Options.Http11;
  if (!Options.CaCertificate.empty()) {
    // Authorities for a handful of sites, or a whole store (Debian's is about 200 KB).
    constexpr int64_t MaxAuthorityBytes = 16 << 20;
    // The content is read only for this check; the settings carry the file's path.
    if (ReadSource(Options.CaCertificate, MaxAuthorityBytes).find("-----BEGIN CERTIFICATE-----") == std::string::npos)
      throw TInputError(Options.CaCertificate + " holds no PEM certificate (--ca-certificate)");
    Tls.Certificates.CAFile = Options.CaCertificate;
  }
  if (Options.NoCheckCertificate) {
    Tls.Certificates.VerifyPeer = false;
    // The warning appears once per process, however many times settings are made.
    static std::once_flag Said;
    std::call_once(Said, [] {
      std::fputs("webtk: certificates are not checked (--no-check-certificate): anyone between here and the "
                 "server can read and change what is fetched\n",
                 stderr);
    });
  }
  return Tls;
}

void WriteOutput(std::string_view Bytes, std::FILE* To) {
  // Flushing here brings out a write error, such as a full disk, while it can still be reported.
  if (std::fwrite(Bytes.data(), 1, Bytes.size(), To) != Bytes.size() || std::fflush(To) != 0)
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

// Accepts "Name: value" with a non-empty name free of blanks and tabs. Control characters are
// refused throughout, line breaks included, so one argument cannot become two header lines; a tab
// may stand in the value.
bool IsHeaderLine(std::string_view Text) {
  const size_t Colon = Text.find(':');
  if (Colon == 0 || Colon == std::string_view::npos) return false;
  for (size_t I = 0; I < Text.size(); ++I) {
    // Unsigned, so that bytes from 0x80 up do not turn negative and count as control characters.
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    if (C < 0x20 ? C != '\t' || I < Colon : C == 0x7F) return false;
    if (I < Colon && (C == ' ' || C == '\t')) return false;
  }
  return true;
}
