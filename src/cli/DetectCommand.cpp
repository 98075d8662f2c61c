// webtk detect: the encoding detector's verdict on each file, as the downloads ask it: on the first
// bytes of the file, read without the rest unless they are all ASCII.
#include <cstdio>
#include <string>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "platform/CodePage.h"
#include "text/SmartLoadUni.h"
#include "web/MyHTMLUnit.h"

namespace {

const char* EncodingName(TDetectedEncoding Encoding) {
  switch (Encoding) {
    case deBinary: return "binary";
    case deUTF8: return "utf-8";
    case deUTF16LE: return "utf-16le";
    case deUTF16BE: return "utf-16be";
    case deGB: return "gbk";
    case deBig5: return "big5";
    case deUnknown: break;
  }
  return "unknown";
}

// The detector's verdict on the file's first bytes. An all-ASCII sample that it cannot place sends it
// on through the rest of the file, as the downloads go on through a body (up to their body limit):
// "utf-8" when UTF-8 comes later, "ascii" when no byte above 0x7F comes at all.
std::string Verdict(const std::string& File, const std::string& Sample, bool LocaleTieBreak) {
  const TDetectedEncoding First = DetectTextEncoding(Sample, LocaleTieBreak);
  if (First != deUnknown || !IsAsciiText(Sample)) return EncodingName(First);
  const std::string Body =
      Sample.size() < static_cast<size_t>(DetectSampleSize) ? Sample : ReadFileHead(File, TMyHTML::DefaultMaxBodySize);
  if (IsAsciiText(Body)) return "ascii";
  return EncodingName(DetectBodyEncoding(Body, LocaleTieBreak));
}

}  // namespace

int RunDetect(const TDetectOptions& Options) {
  // A file that cannot be examined is reported on its own line and the others are answered; the exit
  // code tells that one failed.
  int Exit = ExitOk;
  for (const std::string& File : Options.Files) {
    std::string Sample;
    try {
      Sample = ReadFileHead(File, static_cast<size_t>(DetectSampleSize));
    } catch (const TInputError& Error) {
      std::fflush(stdout);
      std::fprintf(stderr, "webtk: %s\n", Error.what());
      Exit = ExitFailed;
      continue;
    }
    WriteOutput(File + ": " + Verdict(File, Sample, Options.LocaleTieBreak) + "\n");
  }
  return Exit;
}
