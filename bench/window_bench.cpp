// The window's bulk request at scale: 100,000 addresses (about 8 MB) typed into the text box, the
// picture button clicked, and a loopback service that answers one short link per address. Measures the
// time from the click to the reply shown in the text box (the mean, and the first click alone), and
// the process's peak memory.
//
//   build/bench/window_bench
//   build/bench/window_bench --benchmark_filter=/1/     (one case per process)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <string>

#include "support/ScriptedHttpServer.h"
#include "app/Unit1.h"

namespace {

constexpr int AddressCount = 100000;

// About 8 MB of addresses, one a line. With Blanks, each line has blanks and a tab around it, so that
// the trimmed lines are written back into the text box before the request.
QString Addresses(bool Blanks) {
  QString Text;
  Text.reserve(AddressCount * 88);
  for (int I = 0; I < AddressCount; ++I) {
    if (Blanks) Text += QStringLiteral("  ");
    Text += QStringLiteral("http://www.example.com/articles/2024/some-long-title-of-a-page-%1.html?from=feed&id=%1")
                .arg(I, 6, 10, QLatin1Char('0'));
    Text += Blanks ? QStringLiteral("\t\n") : QStringLiteral("\n");
  }
  return Text;
}

std::string ShortLinks() {
  std::string Reply;
  for (int I = 0; I < AddressCount; ++I) Reply += "http://s.cn/" + std::to_string(100000 + I) + "\n";
  return Reply;
}

// Peak resident memory of this process, in megabytes.
double PeakMegabytes() {
  std::ifstream Status("/proc/self/status");
  std::string Line;
  while (std::getline(Status, Line))
    if (Line.rfind("VmHWM:", 0) == 0) return std::stod(Line.substr(6)) / 1024.0;
  return 0;
}

void BM_BatchOf100000(benchmark::State& State) {
  const bool Blanks = State.range(0) != 0;
  ScriptedHttpServer Server;
  Server.Script("/index.php?m=api&a=addall",
                ScriptedReply::Make("HTTP/1.1 200 OK", "Content-Type: text/plain; charset=utf-8\r\n", ShortLinks()));
  TForm1 Form(Server.Url16(""));
  Form.findChild<QTimer*>("Timer1")->stop();
  Form.show();
  auto* Memo1 = Form.findChild<QPlainTextEdit*>("Memo1");
  auto* Label1 = Form.findChild<QLabel*>("Label1");
  const QString Typed = Addresses(Blanks);
  double FirstMs = 0;
  for (auto _ : State) {
    State.PauseTiming();
    Memo1->setPlainText(Typed);
    QCoreApplication::processEvents();
    State.ResumeTiming();
    const auto Start = std::chrono::steady_clock::now();
    QTest::mouseClick(Label1, Qt::LeftButton);  // returns once the reply is in the text box
    if (FirstMs == 0)
      FirstMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
    State.PauseTiming();
    if (Memo1->document()->blockCount() != AddressCount + 1) State.SkipWithError("the reply was not shown");
    State.ResumeTiming();
  }
  const std::vector<RecordedRequest> Seen = Server.Requests();
  if (!Seen.empty()) State.counters["body_MB"] = static_cast<double>(Seen.back().Body().size()) / (1024.0 * 1024.0);
  State.counters["peak_MB"] = PeakMegabytes();
  // The first click: run alone (--benchmark_filter=/0/ or /1/) it is the first of the process, whose
  // memory is all new to it; the later clicks reuse what the earlier ones freed.
  State.counters["first_ms"] = FirstMs;
}
// Argument 0: addresses pasted clean; 1: with blanks around each, so the text box is rewritten once.
BENCHMARK(BM_BatchOf100000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication Application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
