// What the subcommands of webtk share: their one kind of error, reading their input, and turning
// command-line texts into the toolkit's texts.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

// A failure that ends the program with ExitCode and the one line "webtk: <what()>" on standard error.
class TCliError : public std::runtime_error {
public:
  TCliError(int AExitCode, const std::string& Message) : std::runtime_error(Message), ExitCode(AExitCode) {}
  int ExitCode;
};

// The bytes of a file, or of standard input for "-". A file that cannot be read is bad usage.
std::string ReadSource(const std::string& Source);

// Bytes decoded as the toolkit decodes a downloaded body (the encoding detector, then UTF-8, UTF-16,
// Big5 or the ANSI code page).
std::u16string DecodeAsDownload(std::string Bytes);

// A command-line text (UTF-8) as a toolkit text. What is not UTF-8 is bad usage, naming What.
std::u16string ArgumentText(const std::string& Text, std::string_view What);

// Whether Text begins with "http://" or "https://", in any letter case.
bool IsWebAddress(std::string_view Text);

// Writes Bytes to standard output; a failed write is a failure of the program.
void WriteOutput(std::string_view Bytes);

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
