// The vector builds of the two scanners against each other and against the one-at-a-time walk, on the
// same inputs: the detector's evidence pass on 4096-byte samples (GB, UTF-8 Chinese, ASCII) and the
// character finder over a 1 MB page with the harvesters' stop sets. A build earns its place when it is
// faster than the next narrower one; the table after the runs gives each build's time relative to it.
//
//   build/bench/wide_path_bench [--benchmark_repetitions=5]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "scan/CharFinder.h"
#include "scan/TextLines.h"
#include "scan/WidePath.h"
#include "text/DetectEvidence.h"

namespace {

const char kChinese[] =
    "中文网页的编码检测在下载之后进行。程序读取正文的前4096个字节，统计双字节字符的特征，"
    "判断它是简体还是繁体，是UTF-8还是GBK。\n"
    "今天上午，北京市气象台发布了天气预报：白天晴转多云，北风三到四级，最高气温12度。\n";
const char kEnglish[] =
    "Encoding detection runs after every download. The program reads the first 4096 bytes of the body "
    "and decides whether the text is UTF-8, UTF-16, GB or Big5.\n";

std::string Repeat(const std::string& Text, size_t Size) {
  std::string Out;
  while (Out.size() < Size) Out += Text;
  Out.resize(Size);
  return Out;
}

const std::map<std::string, std::string>& Samples() {
  static const std::map<std::string, std::string> Built = [] {
    std::map<std::string, std::string> S;
    S["UTF8"] = Repeat(kChinese, 4096);
    std::u16string Wide;
    Utf8ToWideStrict(kChinese, Wide);
    S["GB"] = Repeat(WideToAnsiBytes(Wide), 4096);
    S["ASCII"] = Repeat(kEnglish, 4096);
    return S;
  }();
  return Built;
}

// A page as the harvesters see it: markup with links, addresses and contacts, no line feeds.
const std::u16string& Page() {
  static const std::u16string Built = [] {
    const std::u16string Piece =
        u"<div class=\"item\"><a href=\"/news/2026/12/16/a.html\">新闻标题</a> 联系 QQ：12345678 "
        u"mail: someone@example.com <img src=\"/i/logo.png\"> 正文内容正文内容正文内容正文内容</div>\r";
    std::u16string P;
    while (P.size() < (1u << 19)) P += Piece;  // 1 MB of UTF-16
    return P;
  }();
  return Built;
}

void BM_Detect(benchmark::State& State, const std::string& Kind, TWidePath Path) {
  const TForcedWidePath Force(Path);
  if (!Force.Forced()) {
    State.SkipWithError("this processor lacks the build");
    return;
  }
  const std::string& Sample = Samples().at(Kind);
  for (auto _ : State) benchmark::DoNotOptimize(GatherDetectEvidence(Sample));
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Sample.size()));
}

void BM_Find(benchmark::State& State, const TCharFinder& Finder, TWidePath Path) {
  const TForcedWidePath Force(Path);
  if (!Force.Forced()) {
    State.SkipWithError("this processor lacks the build");
    return;
  }
  const std::u16string& Text = Page();
  size_t Hits = 0;
  for (auto _ : State) {
    for (size_t I = Finder.Find(Text.data(), 0, Text.size()); I < Text.size();
         I = Finder.Find(Text.data(), I + 1, Text.size()))
      ++Hits;
    benchmark::DoNotOptimize(Hits);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size() * sizeof(char16_t)));
}

// Keeps the median (or the only) CPU time per run of each family and path.
class TTableReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    for (const Run& R : Runs) {
      if (R.error_occurred) continue;
      if (R.run_type == Run::RT_Aggregate && R.aggregate_name != "median") continue;
      const std::string Name = R.run_name.function_name;  // "family/path"
      const size_t Slash = Name.rfind('/');
      Cpu[Name.substr(0, Slash)][Name.substr(Slash + 1)] = R.GetAdjustedCPUTime();
    }
  }
  std::map<std::string, std::map<std::string, double>> Cpu;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TCharFinder Lines = LineBreakStops();
  TCharFinder Email = LineBreakStopsWith(u'@');
  TCharFinder Links = LineBreakStops();
  Links.AddPair(u'<', u'a');
  Links.AddPair(u'<', u'A');
  for (TWidePath Path : AllWidePaths) {
    const std::string Suffix = std::string("/") + WidePathName(Path);
    for (const char* Kind : {"GB", "UTF8", "ASCII"})
      benchmark::RegisterBenchmark((std::string("detect_") + Kind + Suffix).c_str(),
                                   [Kind, Path](benchmark::State& S) { BM_Detect(S, Kind, Path); });
    benchmark::RegisterBenchmark(("find_lines" + Suffix).c_str(),
                                 [&Lines, Path](benchmark::State& S) { BM_Find(S, Lines, Path); });
    benchmark::RegisterBenchmark(("find_email" + Suffix).c_str(),
                                 [&Email, Path](benchmark::State& S) { BM_Find(S, Email, Path); });
    benchmark::RegisterBenchmark(("find_links" + Suffix).c_str(),
                                 [&Links, Path](benchmark::State& S) { BM_Find(S, Links, Path); });
  }
  TTableReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);

  std::printf("\nCPU time of each build relative to the next narrower build that runs (below 1: faster)\n");
  std::printf("%-14s", "");
  for (TWidePath Path : AllWidePaths) std::printf(" %12s", WidePathName(Path));
  std::printf("\n");
  for (const auto& [Family, ByPath] : Reporter.Cpu) {
    std::printf("%-14s", Family.c_str());
    double Narrower = 0;
    for (TWidePath Path : AllWidePaths) {
      const auto It = ByPath.find(WidePathName(Path));
      if (It == ByPath.end()) {
        std::printf(" %12s", "-");
        continue;
      }
      if (Narrower > 0) std::printf(" %12.2f", It->second / Narrower);
      else std::printf(" %9.0f ns", It->second);
      Narrower = It->second;
    }
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
