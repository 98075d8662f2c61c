// What the subcommands of webtk share: their one kind of error, reading their input, and turning
// command-line texts into the toolkit's texts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cli/Commands.h"
#include "web/http/IdHTTPStandins.h"

// A failure that ends the program with ExitCode and the one line "webtk: <what()>" on standard error.
class TCliError : public std::runtime_error {
public:
  TCliError(int AExitCode, const std::string& Message) : std::runtime_error(Message), ExitCode(AExitCode) {}
  int ExitCode;
};

// The bytes of a file, or of standard input for "-", refused above MaxBytes (a page's download size
// limit) so that no input can take memory without bound. A file that is not there, a folder, one that
// cannot be read or one too large is bad usage (TInputError).
std::string ReadSource(const std::string& Source, int64_t MaxBytes);

// A file given on the command line, open for reading (a missing file, a folder or one that cannot be
// read is bad usage, TInputError), read a block at a time into memory of the caller's, so that one
// buffer serves every file of a command.
class TInputFile {
public:
  explicit TInputFile(const std::string& Path);
  ~TInputFile();
  TInputFile(const TInputFile&) = delete;
  TInputFile& operator=(const TInputFile&) = delete;

  // Reads the next bytes of the file into Into until it holds Count of them or the file ends, and
  // returns how many it read (0 at the end). A regular file ends at the size it had when it was
  // opened: what it gains meanwhile is not waited for; a pipe or a device is read until it ends.
  size_t Read(char* Into, size_t Count);

private:
  static int Open(const std::string& Path, std::optional<size_t>& Left);

  const std::string Path;
  std::optional<size_t> Left;  // of a regular file, the bytes not read yet
  const int Fd;
};

// Why a file given to a command cannot be read: one line, naming it.
class TInputError : public TCliError {
public:
  explicit TInputError(const std::string& Message) : TCliError(ExitUsage, Message) {}
};

// Bytes decoded as the toolkit decodes a downloaded body (the encoding detector, then UTF-8, UTF-16,
// Big5 or GB18030).
std::u16string DecodeAsDownload(std::string Bytes);
// DecodeAsDownload's text of a document that is given back as text: its last line ends with a line
// break only when it did in Bytes (a download ends every line of a Unicode text with CR LF).
//   "中文" in UTF-8 -> u"中文"      "a\nb\n" -> u"a\r\nb\r\n"      "中文" in GBK -> u"中文"
std::u16string DecodeAsDocument(std::string Bytes);

// A command-line text (UTF-8) as a toolkit text. What is not UTF-8 is bad usage, naming What.
std::u16string ArgumentText(const std::string& Text, std::string_view What);

// Whether Text begins with "http://" or "https://", in any letter case.
bool IsWebAddress(std::string_view Text);

// The one rule for addresses on the command line: an address whose scheme, in any letter case, is one
// of Schemes ("http", "https"), with that scheme lower-cased; else bad usage, saying which schemes What
// takes. The rest of the address stays as given.
std::string WebAddressArgument(std::string_view Text, std::initializer_list<std::string_view> Schemes,
                               std::string_view What);

// The toolkit's TLS settings that Options ask for, with TLS on for the stream client (the crawl's):
// the system's store and the authorities of --ca-certificate (a file that cannot be read, or that
// holds no PEM certificate, is bad usage), the checks off with --no-check-certificate (said once on
// standard error, however often this is asked), HTTP/2 offered unless --http1.1.
TTlsSettings CommandTls(const TTlsOptions& Options);

// Whether Text is a header line to send, "Name: value": a name of printable characters without blanks
// or a colon, a colon, and no line break or other control character anywhere.
bool IsHeaderLine(std::string_view Text);
// What IsHeaderLine takes, for messages.
inline constexpr const char* HeaderLineTakes = "a header line 'Name: value' without line breaks";

// Writes Bytes to To (standard output unless told); a failed write is a failure of the program.
void WriteOutput(std::string_view Bytes, std::FILE* To = stdout);

// The output file named by -o, or standard output when the name is empty. A file that cannot be
// made is bad usage.
struct TOutput {
  explicit TOutput(const std::string& Path);
  ~TOutput();
  TOutput(const TOutput&) = delete;
  TOutput& operator=(const TOutput&) = delete;
  std::FILE* Stream() const { return File != nullptr ? File : stdout; }
  std::FILE* File = nullptr;
};
