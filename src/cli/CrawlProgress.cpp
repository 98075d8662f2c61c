/*
 * Turns a crawl's counters into short fields and rewrites them as one line on standard error.
 * TPageProgress::Update and ShowSitesProgress build the fields, and ShowLine fits them to the
 * width, which is asked anew for each line so that a resized terminal is followed. Update limits
 * its own rate; ShowSitesProgress draws at every call, so its caller sets the pace.
 */
#include "cli/CrawlProgress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "cli/SiteCrawl.h"

namespace {

bool StderrIsTerminal() {
  static const bool Terminal = isatty(STDERR_FILENO) == 1;
  return Terminal;
}

// The terminal's columns; 0 when not known.
size_t TerminalWidth() {
  winsize Size{};
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &Size) == 0 ? Size.ws_col : 0;
}

std::string Number(int64_t Value) { return std::to_string(Value); }

std::string Tenths(double Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.1f", Value);
  return Text;
}

// Rewrites the progress line in place.
void ShowLine(const std::vector<TProgressField>& Fields, bool Final) {
  // The carriage return goes back to the first column, and the escape sequence erases what a
  // longer earlier line left behind. The final line break keeps the last line on the screen.
  std::fprintf(stderr, "\r%s\x1b[K%s", FitProgressFields(Fields, TerminalWidth()).c_str(), Final ? "\n" : "");
}

}  // namespace

std::string FitProgressFields(const std::vector<TProgressField>& Fields, size_t Width) {
  std::vector<bool> Shown(Fields.size(), true);
  const auto Joined = [&] {
    std::string Line;
    for (size_t I = 0; I < Fields.size(); ++I)
      if (Shown[I]) Line.append(Line.empty() ? "" : ", ").append(Fields[I].Text);
    return Line;
  };
  // The line must stay shorter than Width: fields of 15, 8 and 5 bytes join to 32 with their
  // separators, so width 33 shows all three and width 32 drops one.
  for (size_t Left = Fields.size(); Width > 0 && Left > 1 && Joined().size() >= Width; --Left) {
    size_t Least = Fields.size();
    // Fields.size() stands for "none chosen yet". Among equal Keep values the earliest field goes,
    // as the comparison is strict.
    for (size_t I = 0; I < Fields.size(); ++I)
      if (Shown[I] && (Least == Fields.size() || Fields[I].Keep < Fields[Least].Keep)) Least = I;
    Shown[Least] = false;
  }
  return Joined();
}

TPageProgress::TPageProgress(bool AQuiet)
    : Quiet(AQuiet), Shown(!AQuiet && StderrIsTerminal()), Began(std::chrono::steady_clock::now()) {}

void TPageProgress::Update(int64_t Fetched, int64_t Failed, int64_t Addresses, int64_t Contacts, bool Final) {
  if (!Shown) return;
  const auto Now = std::chrono::steady_clock::now();
  // The final call passes whatever the time, else the last figures and the line break could be
  // lost.
  if (!Final && Now - LastShown < std::chrono::milliseconds(200)) return;
  LastShown = Now;
  // The rate is the average since construction: 30 pages in 12 s show as "2.5/s".
  const double Seconds = std::chrono::duration<double>(Now - Began).count();
  // What matters most stays longest: the pages fetched, the time, the addresses found.
  ShowLine({{"fetched " + Number(Fetched) + " pages", 6},
            {Number(Failed) + " failed", 3},
            {Tenths(Seconds > 0 ? Fetched / Seconds : 0.0) + "/s", 1},
            {Number(Addresses) + " addresses", 4},
            {Number(Contacts) + " contacts", 2},
            {Tenths(Seconds) + " s", 5}},
           Final);
}

void TPageProgress::Say(const std::string& Message) const {
  if (Quiet) return;
  // Erases the progress line before the note; the next Update draws it again below. Without a
  // terminal the note goes out with no escape codes.
  std::fprintf(stderr, "%swebtk: %s\n", Shown ? "\r\x1b[K" : "", Message.c_str());
}

void ShowSitesProgress(int64_t Done, int64_t Running, int64_t Left, const TCrawlTally& Tally,
                       std::chrono::steady_clock::time_point Began, bool Final, bool Quiet) {
  if (Quiet || !StderrIsTerminal()) return;
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count();
  std::vector<TProgressField> Fields = {{"sites: " + Number(Done) + " done", 6}, {Number(Running) + " running", 3}};
  if (Left >= 0) Fields.push_back({Number(Left) + " left", 4});
  Fields.push_back({Number(Tally.Pages.load()) + " pages", 2});
  Fields.push_back({Number(Tally.Records.load()) + " records", 1});
  Fields.push_back({Tenths(Seconds) + " s", 5});
  ShowLine(Fields, Final);
}
