// Throughput of the toolkit's text routines on megabyte texts: the replace-all routine and tag
// stripping. Sizes are bytes of UTF-16 text (two bytes a unit); bytes_per_second counts the input.
// Run at 1 MiB and 10 MiB: the ratio of the two times shows how the cost grows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "../tests/support/TMyHTMLTestAccess.h"
#include "web/MyHTMLUnit.h"

namespace {

constexpr int64_t MiB = 1 << 20;

// Bytes of UTF-16 text to units.
size_t Units(int64_t Bytes) { return static_cast<size_t>(Bytes / 2); }

// Words of four letters, each followed by ".": one separator every five units, so 10 MiB of text
// holds about a million of them. Every tenth place has a run of two.
std::u16string DottedText(size_t Length) {
  std::u16string Text;
  Text.reserve(Length);
  for (size_t I = 0; Text.size() < Length; ++I) Text += I % 10 == 9 ? u"abc.." : u"abcd.";
  Text.resize(Length);
  return Text;
}

// A page of paragraphs with links, line breaks, Chinese text and an attribute that holds a ">".
std::u16string PageText(size_t Length) {
  const std::u16string Block =
      u"<div class=\"item\"><p>\u65B0\u95FB\u6807\u9898 News headline <a href=\"/news/1.html\" "
      u"title=\"a > b\">\u9605\u8BFB\u5168\u6587</a><br>\r\n<span>2014-01-01</span></p></div>\r\n";
  std::u16string Text = u"<html><head><title>\u6D4B\u8BD5</title></head><body>\r\n";
  Text.reserve(Length + Block.size());
  while (Text.size() < Length) Text += Block;
  Text.resize(Length);
  return Text;
}

void BM_SplitAndJoin(benchmark::State& State) {
  TMyHTML Html;
  const std::u16string Text = DottedText(Units(State.range(0)));
  size_t OutSize = 0;
  for (auto _ : State) {
    std::u16string Out = TMyHTMLTestAccess::SplitAndJoin(Html, Text, u".", u"\r\n");
    OutSize = Out.size();
    benchmark::DoNotOptimize(Out);
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
  State.counters["separators"] = static_cast<double>(std::count(Text.begin(), Text.end(), u'.'));
  State.counters["out_units"] = static_cast<double>(OutSize);
}
BENCHMARK(BM_SplitAndJoin)->Arg(1 * MiB)->Arg(10 * MiB)->Unit(benchmark::kMillisecond);

void BM_RemoveHtmlTag(benchmark::State& State) {
  TMyHTML Html;
  const std::u16string Page = PageText(Units(State.range(0)));
  const std::u16string Separator = State.range(1) != 0 ? u"\r\n" : u"";
  Html.RemoveHtmlTag(u"<b>warm</b>", u"");  // the one-time look-up table is not part of the figure
  for (auto _ : State) {
    std::u16string Out = Html.RemoveHtmlTag(Page, Separator);
    benchmark::DoNotOptimize(Out);
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_RemoveHtmlTag)
    ->ArgNames({"bytes", "separator"})
    ->Args({1 * MiB, 0})
    ->Args({10 * MiB, 0})
    ->Args({1 * MiB, 1})
    ->Args({10 * MiB, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
