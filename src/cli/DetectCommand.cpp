// webtk detect: the encoding detector's verdict on each file, as the downloads ask it (the first
// bytes of the file).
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
  std::string Lines;
  for (const std::string& File : Options.Files) {
    TMemoryStream Bytes(ReadSource(File));
    Lines.append(File).append(": ").append(EncodingName(DetectStreamEncoding(Bytes, Options.LocaleTieBreak)));
    Lines.push_back('\n');
  }
  WriteOutput(Lines);
  return ExitOk;
}
