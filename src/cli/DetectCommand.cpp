// webtk detect: the encoding detector's verdict on each file, as the downloads ask it: on the first
// bytes of the file, read without the rest unless they are all ASCII.
#include <cstdio>
#include <string>
#include <string_view>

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
// "utf-8" when UTF-8 comes later, "ascii" when no byte above 0x7F comes at all. Buffer holds the
// sample, and the rest when it is read.
std::string Verdict(TInputFile& File, TInputFile::TBuffer& Buffer, bool LocaleTieBreak) {
  const std::string Sample(Buffer.View());
  const TDetectedEncoding First = DetectTextEncoding(Sample, LocaleTieBreak);
  if (First != deUnknown || !IsAsciiText(Sample)) return EncodingName(First);
  if (Sample.size() == static_cast<size_t>(DetectSampleSize))
    File.ReadUpTo(Buffer, static_cast<size_t>(TMyHTML::DefaultMaxBodySize));
  if (IsAsciiText(Buffer.View().substr(Sample.size()))) return "ascii";
  return EncodingName(DetectBodyEncoding(Buffer.View(), LocaleTieBreak));
}

}  // namespace

int RunDetect(const TDetectOptions& Options) {
  // A file that cannot be examined is reported on its own line and the others are answered; the exit
  // code tells that one failed.
  int Exit = ExitOk;
  TInputFile::TBuffer Buffer;
  std::string Answers;
  for (const std::string& File : Options.Files) {
    Buffer.Clear();
    try {
      TInputFile Input(File);
      Input.ReadUpTo(Buffer, static_cast<size_t>(DetectSampleSize));
      Answers += File + ": " + Verdict(Input, Buffer, Options.LocaleTieBreak) + "\n";
    } catch (const TInputError& Error) {
      WriteOutput(Answers);  // the answers so far come before the message
      Answers.clear();
      std::fprintf(stderr, "webtk: %s\n", Error.what());
      Exit = ExitFailed;
      continue;
    }
    // Written in batches: one write for every file would cost more than the answer.
    if (Answers.size() >= 16384) {
      WriteOutput(Answers);
      Answers.clear();
    }
  }
  WriteOutput(Answers);
  return Exit;
}
