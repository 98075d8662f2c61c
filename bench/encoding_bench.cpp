// Encoding detection on 4096-byte samples (UTF-8 Chinese, GB, Big5, ASCII), against libuchardet on
// the same samples. After Google Benchmark's runs come ROUNDS rounds in which each kind is timed with
// the detector and with uchardet in turn; each round's ratio is printed, then each kind's median.
//
//   build/bench/encoding_bench [--wide-path=avx2] [--rounds=9] [--benchmark_repetitions=5]
//
// --wide-path takes the detector's build for a narrower instruction set than the processor has
// (scalar, sse2, sse2+popcnt, avx2, avx512bw), to see how a machine without AVX-512 fares.

#include <benchmark/benchmark.h>
#include <uchardet/uchardet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "platform/CodePage.h"
#include "scan/WidePath.h"
#include "text/GB2BigUni.h"
#include "text/SmartLoadUni.h"

// Every allocation of the program is counted, so the benchmark can show that detection makes none.
namespace {
// Relaxed order is enough, since only the total matters. The replaced operator new is also reached
// through the default operator new[], but memory taken straight from malloc is not counted.
std::atomic<int64_t> Allocations{0};
}
void* operator new(size_t Size) {
  Allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may answer null, which would be taken here for exhausted memory, so an empty request
  // asks for one byte.
  if (void* Block = std::malloc(Size == 0 ? 1 : Size)) return Block;
  throw std::bad_alloc();
}
// Both forms of delete must stay paired with the malloc above; compilers may call the sized one
// when the type is known.
void operator delete(void* Block) noexcept { std::free(Block); }
void operator delete(void* Block, size_t) noexcept { std::free(Block); }

namespace {

constexpr size_t kSampleSize = 4096;

// A news-style paragraph with the ASCII that Chinese pages carry: digits, Latin words, line ends.
const char kParagraph[] =
    "中文网页的编码检测在下载之后进行。程序读取正文的前4096个字节，统计双字节字符的特征，"
    "判断它是简体还是繁体，是UTF-8还是GBK。\n"
    "我们的网址缩短服务把很长的网址变成短链接，用户只要粘贴地址并点击按钮，结果就会显示在文本框里。"
    "今天上午，北京市气象台发布了天气预报：白天晴转多云，北风三到四级，最高气温12度，夜间最低气温零下3度。"
    "专家提醒市民注意防寒保暖，出行时请关注交通部门发布的最新消息。\n"
    "这个软件的界面很简单，只有一个窗口、一个文本框和一个按钮；所有操作都在同一个线程里完成。\n";

const char kEnglish[] =
    "Encoding detection runs after every download. The program reads the first 4096 bytes of the body, "
    "counts the features of double-byte characters and decides whether the text is UTF-8, UTF-16, GB or "
    "Big5.\nOur short-link service turns long web addresses into short links: paste the addresses, one a "
    "line, click the button, and the results appear in the text box. (Version 1.0, 2026-12-16.)\n";

// Text must not be empty, or the loop never ends. Callers encode first and repeat afterwards, so
// the cut counts encoded bytes and may fall inside a multi-byte character.
std::string Repeat(const std::string& Text) {
  std::string Sample;
  while (Sample.size() < kSampleSize) Sample += Text;
  Sample.resize(kSampleSize);  // a download's sample ends wherever byte 4096 falls
  return Sample;
}

std::u16string Utf16(const char* Utf8) {
  std::u16string Text;
  Utf8ToWideReplacing(Utf8, Text);
  return Text;
}

std::u16string ToTraditional(const std::u16string& Text) { return MapChineseScript(Text, true); }

// A failed conversion ends the program with status 1, before a benchmark is registered on a bad
// sample.
std::string InCodePage(const std::u16string& Text, int32_t CodePage) {
  std::string Bytes;
  if (!WideToCodePage(Text, CodePage, Bytes)) std::exit(1);
  return Bytes;
}

// Name is the key that ties the registered benchmarks to the rows of the closing table.
struct TSampleKind {
  const char* Name;
  std::string Bytes;
  TDetectedEncoding Expected;
};

// The three Chinese samples start from one paragraph, so they differ in encoding and, for Big5, in
// script. For pure ASCII the expected answer is deUnknown.
std::vector<TSampleKind> MakeSamples() {
  const std::u16string Simplified = Utf16(kParagraph);
  return {
      {"UTF8_Chinese", Repeat(kParagraph), deUTF8},
      {"GB", Repeat(InCodePage(Simplified, CP_GBK)), deGB},
      {"Big5", Repeat(InCodePage(ToTraditional(Simplified), CP_BIG5)), deBig5},
      {"ASCII", Repeat(kEnglish), deUnknown},
  };
}

// The answer is checked once before timing. A wrong one skips the run, and the reporter then keeps
// no time for it.
void BM_Detect(benchmark::State& State, const TSampleKind* Kind) {
  if (DetectTextEncoding(Kind->Bytes, false) != Kind->Expected) {
    State.SkipWithError("wrong detection result");
    return;
  }
  const int64_t AllocationsBefore = Allocations.load();
  for (auto _ : State) {
    benchmark::DoNotOptimize(DetectTextEncoding(Kind->Bytes, false));
  }
  // The figure is the total over the whole loop, not per iteration. The right side is evaluated
  // before the counter is inserted (C++17), so the map's own allocation stays out of it.
  State.counters["allocs"] = static_cast<double>(Allocations.load() - AllocationsBefore);
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Kind->Bytes.size()));
}

void BM_Uchardet(benchmark::State& State, const TSampleKind* Kind) {
  // One detector serves the whole run and is reset for each pass, so its creation is not timed.
  uchardet_t Detector = uchardet_new();
  std::string Charset;
  for (auto _ : State) {
    uchardet_reset(Detector);
    uchardet_handle_data(Detector, Kind->Bytes.data(), Kind->Bytes.size());
    uchardet_data_end(Detector);
    benchmark::DoNotOptimize(uchardet_get_charset(Detector));
  }
  State.counters["allocs"] = 0;  // (not measured for uchardet; keeps one table)
  // Copied into a string because the returned name belongs to the detector, which is deleted next.
  Charset = uchardet_get_charset(Detector);
  uchardet_delete(Detector);
  State.SetLabel(Charset.empty() ? "(none)" : Charset);
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Kind->Bytes.size()));
}

// The console report, plus each benchmark's best CPU time per iteration over its repetitions (or its
// median when only aggregates are reported) for the closing table. CPU time, not wall time: the machine
// may be shared with other work.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  // Colour codes are left out when the output goes to a file or pipe.
  TRatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    for (const Run& R : Runs) {
      if (R.error_occurred) continue;
      const bool Median = R.run_type == Run::RT_Aggregate && R.aggregate_name == "median";
      // Mean, deviation and other aggregates must be dropped: a standard deviation is usually far
      // below the times themselves and would win the minimum.
      if (R.run_type != Run::RT_Iteration && !Median) continue;
      const double Ns = R.GetAdjustedCPUTime() * Scale(R.time_unit);
      const std::string Name = R.run_name.function_name;
      // The count test comes first because operator[] would insert 0 for a new name, and no time
      // is below that.
      if (Nanoseconds.count(Name) == 0 || Ns < Nanoseconds[Name]) Nanoseconds[Name] = Ns;
    }
  }
  static double Scale(benchmark::TimeUnit Unit) {
    switch (Unit) {
      case benchmark::kSecond: return 1e9;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kMicrosecond: return 1e3;
      default: return 1.0;
    }
  }
  std::map<std::string, double> Nanoseconds;
};

// The processor time of this thread, in nanoseconds.
double ThreadNanoseconds() {
  timespec Now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
  return static_cast<double>(Now.tv_sec) * 1e9 + static_cast<double>(Now.tv_nsec);
}

// Processor time per call of Detect over at least 20 ms of calls.
template <typename TDetect>
double NanosecondsPerCall(TDetect Detect) {
  int64_t Calls = 0;
  const double Start = ThreadNanoseconds();
  double Spent = 0;
  do {
    for (int K = 0; K < 64; ++K) Detect();
    Calls += 64;
    Spent = ThreadNanoseconds() - Start;
  } while (Spent < 2e7);
  return Spent / static_cast<double>(Calls);
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  const size_t N = Values.size();
  return N % 2 ? Values[N / 2] : (Values[N / 2 - 1] + Values[N / 2]) / 2;
}

// Each round times every kind with the detector and then with uchardet; prints the rounds and each
// kind's median ratio (uchardet's time over the detector's).
void RunAlternatingRounds(const std::vector<TSampleKind>& Kinds, int Rounds) {
  uchardet_t Detector = uchardet_new();
  std::vector<std::vector<double>> Ratios(Kinds.size());
  std::printf("\n%d alternating rounds, processor time per 4096-byte sample, detector build %s\n", Rounds,
              WidePathName(ActiveWidePath()));
  for (int Round = 1; Round <= Rounds; ++Round) {
    std::printf("round %d:", Round);
    for (size_t K = 0; K < Kinds.size(); ++K) {
      const std::string& Bytes = Kinds[K].Bytes;
      const double Ours = NanosecondsPerCall([&] { benchmark::DoNotOptimize(DetectTextEncoding(Bytes, false)); });
      const double Theirs = NanosecondsPerCall([&] {
        uchardet_reset(Detector);
        uchardet_handle_data(Detector, Bytes.data(), Bytes.size());
        uchardet_data_end(Detector);
        benchmark::DoNotOptimize(uchardet_get_charset(Detector));
      });
      Ratios[K].push_back(Theirs / Ours);
      std::printf("  %s %.2f/%.2f us %.1fx", Kinds[K].Name, Ours / 1e3, Theirs / 1e3, Theirs / Ours);
    }
    std::printf("\n");
  }
  uchardet_delete(Detector);
  std::printf("median ratio (uchardet / detector):");
  for (size_t K = 0; K < Kinds.size(); ++K) std::printf("  %s %.1fx", Kinds[K].Name, Median(Ratios[K]));
  std::printf("\n");
}

// Takes and removes this program's own options from the command line.
void TakeOwnOptions(int& argc, char** argv, const char*& PathName, int& Rounds) {
  int Kept = 1;
  for (int I = 1; I < argc; ++I) {
    const std::string_view Argument = argv[I];
    if (Argument.starts_with("--wide-path=")) {
      PathName = argv[I] + std::strlen("--wide-path=");
    } else if (Argument.starts_with("--rounds=")) {
      Rounds = std::atoi(argv[I] + std::strlen("--rounds="));
    } else {
      argv[Kept++] = argv[I];
    }
  }
  argc = Kept;
}

}  // namespace

int main(int argc, char** argv) {
  const char* PathName = nullptr;
  int Rounds = 9;
  TakeOwnOptions(argc, argv, PathName, Rounds);
  TWidePath Path = ActiveWidePath();
  if (PathName != nullptr) {
    const TWidePath* Named = std::find_if(std::begin(AllWidePaths), std::end(AllWidePaths),
                                          [PathName](TWidePath P) { return std::strcmp(PathName, WidePathName(P)) == 0; });
    if (Named == std::end(AllWidePaths)) {
      std::fprintf(stderr, "unknown --wide-path %s\n", PathName);
      return 1;
    }
    Path = *Named;
  }
  const TForcedWidePath Forced(Path);
  if (!Forced.Forced()) {
    std::fprintf(stderr, "this processor cannot run the %s build\n", WidePathName(Path));
    return 1;
  }
  const std::vector<TSampleKind> Kinds = MakeSamples();
  for (const TSampleKind& Kind : Kinds) {
    benchmark::RegisterBenchmark((std::string("BM_Detect/") + Kind.Name).c_str(), BM_Detect, &Kind);
    benchmark::RegisterBenchmark((std::string("BM_Uchardet/") + Kind.Name).c_str(), BM_Uchardet, &Kind);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();

  std::printf("\nCPU time per 4096-byte sample (best run; the median when only aggregates are reported)\n");
  std::printf("%-14s %12s %10s %14s %10s\n", "sample", "ours (us)",
              "ours GB/s", "uchardet (us)", "ratio");
  for (const TSampleKind& Kind : Kinds) {
    const auto Ours = Reporter.Nanoseconds.find(std::string("BM_Detect/") + Kind.Name);
    const auto Theirs = Reporter.Nanoseconds.find(std::string("BM_Uchardet/") + Kind.Name);
    if (Ours == Reporter.Nanoseconds.end() || Theirs == Reporter.Nanoseconds.end()) continue;
    std::printf("%-14s %12.2f %10.2f %14.2f %9.1fx\n", Kind.Name, Ours->second / 1e3,
                static_cast<double>(kSampleSize) / Ours->second, Theirs->second / 1e3, Theirs->second / Ours->second);
  }
  if (Rounds > 0) RunAlternatingRounds(Kinds, Rounds);
  return 0;
}
