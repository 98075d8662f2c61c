// webtk detect: the encoding detector's verdict on each file, as the downloads ask it: a byte-order
// mark first, then the detector on the first bytes of the file, or on the bytes from the first byte
// above 0x7F on when those are all ASCII; GB text is named by whether it needs GB18030.
#include <algorithm>
#include <cstdio>
#include <memory>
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

// Where the files are read: the sample, then the rest a block at a time. One of each serves every
// file, and a block small enough to stay in the processor's cache makes reading and checking it cheap.
struct TDetectBuffers {
  std::string Sample;
  std::unique_ptr<char[]> Block = std::make_unique_for_overwrite<char[]>(BlockSize);
  static constexpr size_t BlockSize = 65536;
};

// A file read up to the downloads' body limit: Left is what may still be read.
struct TLimitedFile {
  TInputFile& File;
  size_t Left;

  size_t Read(char* Into, size_t Count) {
    const size_t Got = File.Read(Into, std::min(Left, Count));
    Left -= Got;
    return Got;
  }
};

// Whether the GB text of the sample, After (what was read past it) and the rest of the file holds a
// sequence that only GB18030 has.
bool NeedsGb18030(std::string_view Sample, std::string_view After, TLimitedFile& File, TDetectBuffers& Buffers) {
  TGbFourByteFinder Finder;
  if (Finder.Add(Sample) || Finder.Add(After)) return true;
  while (const size_t Read = File.Read(Buffers.Block.get(), TDetectBuffers::BlockSize))
    if (Finder.Add({Buffers.Block.get(), Read})) return true;
  return false;
}

// The answer for one file: "empty" for no bytes, the encoding that a byte-order mark names, else the
// detector's verdict on the first DetectSampleSize bytes; but when they are all ASCII and it cannot
// place them, its verdict on the DetectSampleSize bytes from the first byte above 0x7F on (within the
// downloads' body limit), and "ascii" when no such byte comes. GB text is "gb18030" when it holds a
// four-byte sequence anywhere up to that limit, else "gbk".
const char* Verdict(TInputFile& Input, TDetectBuffers& Buffers, bool LocaleTieBreak) {
  const auto SampleSize = static_cast<size_t>(DetectSampleSize);
  TLimitedFile File{Input, static_cast<size_t>(TMyHTML::DefaultMaxBodySize)};
  std::string& Sample = Buffers.Sample;
  Sample.resize(SampleSize);
  Sample.resize(File.Read(Sample.data(), SampleSize));
  if (Sample.empty()) return "empty";
  if (const TDetectedEncoding Marked = MarkedEncoding(Sample); Marked != deUnknown) return EncodingName(Marked);
  TDetectedEncoding Encoding = DetectTextEncoding(Sample, LocaleTieBreak);
  std::string_view After;
  if (Encoding == deUnknown && IsAsciiText(Sample)) {
    if (Sample.size() < SampleSize) return "ascii";
    for (;;) {
      const size_t Read = File.Read(Buffers.Block.get(), TDetectBuffers::BlockSize);
      if (Read == 0) return "ascii";
      const std::string_view Block(Buffers.Block.get(), Read);
      const size_t At = FirstNonAscii(Block);
      if (At == Read) continue;
      Sample.assign(Block.substr(At, SampleSize));
      After = Block.substr(At + Sample.size());
      break;
    }
    // A sample that the block cut short goes on with the bytes that follow it.
    while (Sample.size() < SampleSize) {
      const size_t Before = Sample.size();
      Sample.resize(SampleSize);
      Sample.resize(Before + File.Read(Sample.data() + Before, SampleSize - Before));
      if (Sample.size() == Before) break;
    }
    Encoding = DetectTextEncoding(Sample, LocaleTieBreak);
  }
  if (Encoding != deGB) return EncodingName(Encoding);
  return NeedsGb18030(Sample, After, File, Buffers) ? "gb18030" : "gbk";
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
