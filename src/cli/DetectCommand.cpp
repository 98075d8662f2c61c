// webtk detect: the encoding detector's verdict on each file, as the downloads ask it: on the first
// bytes of the file, which are all that is read.
#include <cstdio>
#include <string>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "text/SmartLoadUni.h"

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
    WriteOutput(File + ": " + EncodingName(DetectTextEncoding(Sample, Options.LocaleTieBreak)) + "\n");
  }
  return Exit;
}
