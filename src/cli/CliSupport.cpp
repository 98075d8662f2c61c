#include "cli/CliSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "cli/Commands.h"
#include "platform/CodePage.h"
#include "scan/AsciiCase.h"
#include "web/download/BodyDecoding.h"

std::string ReadSource(const std::string& Source) {
  if (Source == "-") {
    std::string Bytes((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (std::cin.bad()) throw TCliError(ExitFailed, "cannot read standard input");
    return Bytes;
  }
  std::ifstream File(Source, std::ios::binary);
  if (!File) throw TCliError(ExitUsage, "cannot read " + Source + ": " + std::strerror(errno));
  std::string Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  if (File.bad()) throw TCliError(ExitUsage, "cannot read " + Source + ": " + std::strerror(errno));
  return Bytes;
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
