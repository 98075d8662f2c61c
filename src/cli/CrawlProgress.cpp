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

}  // namespace

TPageProgress::TPageProgress() : Shown(StderrIsTerminal()), Began(std::chrono::steady_clock::now()) {}

void TPageProgress::Update(int64_t Fetched, int64_t Failed, int64_t Addresses, int64_t Contacts, bool Final) {
  if (!Shown) return;
  const auto Now = std::chrono::steady_clock::now();
  if (!Final && Now - LastShown < std::chrono::milliseconds(200)) return;
  LastShown = Now;
  const double Seconds = std::chrono::duration<double>(Now - Began).count();
  char Line[256];
  std::snprintf(Line, sizeof Line, "fetched %lld pages (%lld failed, %.1f/s), found %lld addresses and %lld contacts, %.1f s",
                static_cast<long long>(Fetched), static_cast<long long>(Failed), Seconds > 0 ? Fetched / Seconds : 0.0,
                static_cast<long long>(Addresses), static_cast<long long>(Contacts), Seconds);
  std::string Text = Line;
  winsize Size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &Size) == 0 && Size.ws_col > 1 && Text.size() >= Size.ws_col)
    Text.resize(Size.ws_col - 1u);
  std::fprintf(stderr, "\r%s\x1b[K%s", Text.c_str(), Final ? "\n" : "");
}

void TPageProgress::Say(const std::string& Message) const {
  std::fprintf(stderr, "%swebtk: %s\n", Shown ? "\r\x1b[K" : "", Message.c_str());
}

void ShowSitesProgress(int64_t Done, int64_t Running, int64_t Left, const TCrawlTally& Tally,
                       std::chrono::steady_clock::time_point Began, bool Final) {
  if (!StderrIsTerminal()) return;
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count();
  const std::string LeftText = Left < 0 ? std::string() : ", " + std::to_string(Left) + " left";
  std::fprintf(stderr, "\rsites: %lld done, %lld running%s; %lld pages, %lld records, %.1f s\x1b[K%s",
               static_cast<long long>(Done), static_cast<long long>(Running), LeftText.c_str(),
               static_cast<long long>(Tally.Pages.load()), static_cast<long long>(Tally.Records.load()), Seconds,
               Final ? "\n" : "");
}
