// webtk detect: the encoding detector's verdict on each file, as the downloads ask it: on the first
// bytes of the file, read without the rest unless they are all ASCII.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "platform/CodePage.h"
#include "text/SmartLoadUni.h"
#include "text/Utf8Sample.h"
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

// Where the files are read: the sample, then the rest a block at a time. One of each serves every
// file, and a block small enough to stay in the processor's cache makes reading and checking it cheap.
struct TDetectBuffers {
  std::string Sample;
  std::unique_ptr<char[]> Block = std::make_unique_for_overwrite<char[]>(BlockSize);
  static constexpr size_t BlockSize = 65536;
};

// The detector's verdict on the file's first bytes. An all-ASCII sample that it cannot place sends it
// on through the rest of the file, as the downloads go on through a body (up to their body limit):
// "utf-8" when the rest has bytes above 0x7F and is well-formed UTF-8 to its end, "ascii" when no
// such byte comes at all, and "unknown" once a byte shows that the rest is not UTF-8.
const char* Verdict(TInputFile& File, TDetectBuffers& Buffers, bool LocaleTieBreak) {
  const auto SampleSize = static_cast<size_t>(DetectSampleSize);
  std::string& Sample = Buffers.Sample;
  Sample.resize(SampleSize);
  Sample.resize(File.Read(Sample.data(), SampleSize));
  const TDetectedEncoding First = DetectTextEncoding(Sample, LocaleTieBreak);
  if (First != deUnknown || !IsAsciiText(Sample)) return EncodingName(First);
  if (Sample.size() < SampleSize) return "ascii";
  TUtf8Pieces Rest;
  for (size_t Left = static_cast<size_t>(TMyHTML::DefaultMaxBodySize) - SampleSize; Left > 0;) {
    const size_t Read = File.Read(Buffers.Block.get(), std::min(Left, TDetectBuffers::BlockSize));
    if (Read == 0) break;
    if (!Rest.Add({Buffers.Block.get(), Read})) return EncodingName(deUnknown);
    Left -= Read;
  }
  if (!Rest.NonAscii()) return "ascii";
  return EncodingName(Rest.WellFormed() ? deUTF8 : deUnknown);
}

}  // namespace

int RunDetect(const TDetectOptions& Options) {
  // A file that cannot be examined is reported on its own line and the others are answered; the exit
  // code tells that one failed.
  int Exit = ExitOk;
  TDetectBuffers Buffers;
  std::string Answers;
  for (const std::string& File : Options.Files) {
    try {
      TInputFile Input(File);
      const char* Answer = Verdict(Input, Buffers, Options.LocaleTieBreak);
      Answers.append(File).append(": ").append(Answer).append("\n");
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
