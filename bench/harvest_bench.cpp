// Throughput of the seven harvesters (a, frame and area links; e-mail; QQ, Skype and MSN contacts) on
// generated pages of about 1 MB and 10 MB, each holding one link and one e-mail address per 100 bytes
// and messenger contacts between them. Sizes and bytes_per_second count the page's UTF-8 bytes.
//
// For scale, the same page is written to a temporary file as UTF-8 and one e-mail pass of
//   grep -oE '[A-Za-z0-9._-]+@[A-Za-z0-9._-]+' FILE
// is timed under LC_ALL=C and under LC_ALL=C.UTF-8 (grep started with a fixed argument vector, its
// output drained through a pipe so that it cannot take its shortcut for /dev/null).
//
// After the runs a summary gives the growth of the seven from 1 MB to 10 MB (the goal: at most 11 times
// the time for 10 times the page) and their speed against grep's.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/Classes.h"
#include "platform/CodePage.h"
#include "web/MyHTMLUnit.h"

extern char** environ;

namespace {

constexpr int64_t MB = 1000 * 1000;

// One block: a link, an e-mail address and some Chinese text, about 100 UTF-8 bytes; every tenth
// block adds a frame, an area or messenger contacts instead of its padding.
std::u16string Decimal(int V) {
  const std::string S = std::to_string(V);
  return std::u16string(S.begin(), S.end());
}

std::u16string Block(int I) {
  const std::u16string N = Decimal(I);
  std::u16string B = u"<li><a href=\"/item/" + N + u".html\">商品" + N + u"</a> 联系 user" + N +
                     u"@example.com\r\n";
  switch (I % 10) {
    case 3: B += u"QQ: " + N + u", 1" + N + u"</li>\n"; break;
    case 5: B += u"Skype: s" + N + u".team<br>MSN: m" + N + u"@example.net</li>\n"; break;
    case 7: B += u"<iframe src=\"/f/" + N + u".html\"></iframe>\n"; break;
    case 9: B += u"<area shape=\"rect\" href=\"/m/" + N + u".htm\">\n"; break;
    default: B += u"<span>说明文字</span>\n"; break;
  }
  return B;
}

struct TPage {
  std::u16string Text;
  int64_t Utf8Bytes = 0;
  int Blocks = 0;
  std::string File;  // the page as UTF-8 in a temporary file, for grep
};

// Blocks until the page reaches Bytes of UTF-8.
TPage MakePage(int64_t Bytes) {
  TPage Page;
  Page.Text = u"<html><head><title>目录</title></head><body><ul>\r\n";
  int64_t Size = static_cast<int64_t>(WideToUtf8(Page.Text).size());
  while (Size < Bytes) {
    const std::u16string B = Block(Page.Blocks++);
    Size += static_cast<int64_t>(WideToUtf8(B).size());
    Page.Text += B;
  }
  Page.Text += u"</ul></body></html>\r\n";
  const std::string Utf8 = WideToUtf8(Page.Text);
  Page.Utf8Bytes = static_cast<int64_t>(Utf8.size());

  char Name[] = "/tmp/harvest_bench_XXXXXX";
  const int Fd = mkstemp(Name);
  if (Fd < 0) throw std::runtime_error("mkstemp failed");
  size_t Written = 0;
  while (Written < Utf8.size()) {
    const ssize_t W = write(Fd, Utf8.data() + Written, Utf8.size() - Written);
    if (W <= 0) throw std::runtime_error("write failed");
    Written += static_cast<size_t>(W);
  }
  close(Fd);
  Page.File = Name;
  return Page;
}

// The pages, made once and removed at exit.
struct TPages {
  std::map<int64_t, TPage> BySize;
  ~TPages() {
    for (auto& [Size, Page] : BySize) unlink(Page.File.c_str());
  }
  const TPage& Get(int64_t Bytes) {
    auto Found = BySize.find(Bytes);
    if (Found == BySize.end()) Found = BySize.emplace(Bytes, MakePage(Bytes)).first;
    return Found->second;
  }
};
TPages Pages;

using TExtract = void (TMyHTML::*)(const std::u16string&, const std::u16string&, TStrings*);
const std::u16string PageURL = u"http://www.example.com/shop/list.html";

struct TNamed {
  const char* Name;
  TExtract Method;
};
const TNamed Extractors[] = {
    {"ALink", &TMyHTML::ExtractALink}, {"FrameLink", &TMyHTML::ExtractFrameLink},
    {"AreaLink", &TMyHTML::ExtractAreaLink}, {"Email", &TMyHTML::ExtractEmail},
    {"QQ", &TMyHTML::ExtractQQ}, {"Skype", &TMyHTML::ExtractSkype},
    {"MSN", &TMyHTML::ExtractMSN},
};

void SetPageCounters(benchmark::State& State, const TPage& Page) {
  State.SetBytesProcessed(State.iterations() * Page.Utf8Bytes);
  State.counters["page_MB"] = static_cast<double>(Page.Utf8Bytes) / MB;
}

// All seven over the page, each into an empty list, as the crawler runs them on every page. Making
// and freeing the lists is the caller's work and is left out of the time.
void BM_AllSeven(benchmark::State& State) {
  const TPage& Page = Pages.Get(State.range(0) * MB);
  TMyHTML Html;
  int64_t Found = 0;
  for (auto _ : State) {
    State.PauseTiming();
    auto Lists = std::make_unique<TStringList[]>(std::size(Extractors));
    State.ResumeTiming();
    for (size_t I = 0; I < std::size(Extractors); ++I)
      (Html.*Extractors[I].Method)(PageURL, Page.Text, &Lists[I]);
    State.PauseTiming();
    Found = 0;
    for (size_t I = 0; I < std::size(Extractors); ++I) Found += Lists[I].Count();
    Lists.reset();
    State.ResumeTiming();
  }
  SetPageCounters(State, Page);
  State.counters["links"] = Page.Blocks;
  State.counters["entries"] = static_cast<double>(Found);
}
BENCHMARK(BM_AllSeven)->Arg(1)->Arg(10)->MinTime(3.0)->Unit(benchmark::kMillisecond)->UseRealTime();

// A target list that keeps nothing: Add counts, IndexOf never finds. With it the figure shows the
// extractors' own work, without the cost of a growing case-folding hash index.
class TCountingList : public TStrings {
public:
  int Count() const override { return Added; }
  const std::u16string& operator[](int) const override { return Empty; }
  int Add(const std::u16string& S) override {
    benchmark::DoNotOptimize(S.data());
    return Added++;
  }
  int IndexOf(const std::u16string&) const override { return -1; }
  void Delete(int) override {}
  void Clear() override { Added = 0; }

private:
  int Added = 0;
  std::u16string Empty;
};

void BM_AllSevenCountingList(benchmark::State& State) {
  const TPage& Page = Pages.Get(State.range(0) * MB);
  TMyHTML Html;
  int64_t Found = 0;
  for (auto _ : State) {
    Found = 0;
    for (const TNamed& E : Extractors) {
      TCountingList List;
      (Html.*E.Method)(PageURL, Page.Text, &List);
      Found += List.Count();
    }
  }
  SetPageCounters(State, Page);
  State.counters["entries"] = static_cast<double>(Found);
}
BENCHMARK(BM_AllSevenCountingList)->Arg(1)->Arg(10)->MinTime(3.0)->Unit(benchmark::kMillisecond)->UseRealTime();

// One extractor alone, to see where the time goes.
void BM_One(benchmark::State& State) {
  const TPage& Page = Pages.Get(State.range(1) * MB);
  const TNamed& E = Extractors[State.range(0)];
  State.SetLabel(E.Name);
  TMyHTML Html;
  int Found = 0;
  for (auto _ : State) {
    State.PauseTiming();
    auto List = std::make_unique<TStringList>();
    State.ResumeTiming();
    (Html.*E.Method)(PageURL, Page.Text, List.get());
    State.PauseTiming();
    Found = List->Count();
    List.reset();
    State.ResumeTiming();
  }
  SetPageCounters(State, Page);
  State.counters["entries"] = Found;
}
BENCHMARK(BM_One)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {1, 10}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs grep on File under the given locale; answers the bytes of its output.
int64_t RunGrep(const std::string& File, const char* Locale) {
  int Pipe[2];
  if (pipe(Pipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
  posix_spawn_file_actions_addclose(&Actions, Pipe[1]);

  std::vector<std::string> Env;
  for (char** E = environ; *E != nullptr; ++E) {
    const std::string Entry(*E);
    if (Entry.rfind("LC_", 0) != 0 && Entry.rfind("LANG=", 0) != 0 && Entry.rfind("LANGUAGE=", 0) != 0)
      Env.push_back(Entry);
  }
  Env.push_back(std::string("LC_ALL=") + Locale);
  std::vector<char*> EnvP;
  for (std::string& E : Env) EnvP.push_back(E.data());
  EnvP.push_back(nullptr);

  std::string Pattern = "[A-Za-z0-9._-]+@[A-Za-z0-9._-]+";
  std::string Path = File;
  std::string Grep = "grep", Flags = "-oE";
  char* Argv[] = {Grep.data(), Flags.data(), Pattern.data(), Path.data(), nullptr};
  pid_t Child = 0;
  const int Spawned = posix_spawnp(&Child, "grep", &Actions, nullptr, Argv, EnvP.data());
  posix_spawn_file_actions_destroy(&Actions);
  close(Pipe[1]);
  if (Spawned != 0) {
    close(Pipe[0]);
    throw std::runtime_error("cannot start grep");
  }
  int64_t Output = 0;
  char Buffer[1 << 16];
  for (ssize_t R; (R = read(Pipe[0], Buffer, sizeof Buffer)) != 0;) {
    if (R < 0) break;
    Output += R;
  }
  close(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  return Output;
}

void BM_GrepEmail(benchmark::State& State) {
  const TPage& Page = Pages.Get(State.range(0) * MB);
  const char* Locale = State.range(1) == 0 ? "C" : "C.UTF-8";
  State.SetLabel(std::string("LC_ALL=") + Locale);
  int64_t Output = 0;
  try {
    for (auto _ : State) Output = RunGrep(Page.File, Locale);
  } catch (const std::exception& Error) {
    State.SkipWithError(Error.what());
    return;
  }
  SetPageCounters(State, Page);
  State.counters["output_bytes"] = static_cast<double>(Output);
}
BENCHMARK(BM_GrepEmail)->ArgsProduct({{1, 10}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's time per iteration and prints the ratios at the end.
class TSummaryReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& Reports) override {
    for (const Run& R : Reports)
      if (R.run_type == Run::RT_Iteration && R.iterations > 0)
        Seconds[R.run_name.function_name + "/" + R.run_name.args] = R.GetAdjustedRealTime() / 1e3;  // ms
    ConsoleReporter::ReportRuns(Reports);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto Has = [this](const char* N) { return Seconds.count(N) > 0; };
    std::printf("\nSummary\n");
    const double MB10 = static_cast<double>(Pages.Get(10 * MB).Utf8Bytes) / MB;
    const double MB1 = static_cast<double>(Pages.Get(1 * MB).Utf8Bytes) / MB;
    for (const std::string Name : {"BM_AllSeven", "BM_AllSevenCountingList"}) {
      const std::string N1 = Name + "/1", N10 = Name + "/10";
      if (!Has(N1.c_str()) || !Has(N10.c_str())) continue;
      const double T1 = Seconds[N1], T10 = Seconds[N10];
      std::printf("  %s: %.1f MB/s at %.2f MB, %.1f MB/s at %.2f MB (goal >= 50)\n", Name.c_str(), MB1 / T1,
                  MB1, MB10 / T10, MB10);
      std::printf("    growth: %.2f times the time for %.2f times the page (goal <= 11 for 10)\n", T10 / T1,
                  MB10 / MB1);
      for (const auto& [Grep, Locale] : {std::pair{"BM_GrepEmail/10/0", "LC_ALL=C"},
                                         std::pair{"BM_GrepEmail/10/1", "LC_ALL=C.UTF-8"}})
        if (Has(Grep))
          std::printf("    grep %s: %.1f MB/s; the seven take %.2f times grep's time\n", Locale,
                      MB10 / Seconds[Grep], T10 / Seconds[Grep]);
    }
  }

private:
  std::map<std::string, double> Seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TSummaryReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return 0;
}
