/*
 * Decides from the text of an address alone whether a crawl may fetch it. The constructor compiles
 * the two expressions and notes whether a rule is set. Allows then applies folder, file name and
 * whole-address tests in turn, and the first that fails refuses the page. IsExtendedRegex lets a
 * caller test an expression beforehand, since the constructor lets std::regex_error through.
 */
#include "cli/CrawlFilter.h"

#include <fnmatch.h>

#include "cli/Commands.h"

namespace {

// The path of an address without its query or fragment: from the first "/" after "scheme://host".
std::string_view PathOf(std::string_view Address) {
  const size_t Scheme = Address.find("://");
  const size_t Slash = Address.find('/', Scheme == std::string_view::npos ? 0 : Scheme + 3);
  if (Slash == std::string_view::npos) return "/";
  const std::string_view Path = Address.substr(Slash);
  return Path.substr(0, Path.find_first_of("?#"));
}

// "scheme://host" of an address, lower-cased, the part that --no-parent compares before the folder.
std::string OriginOf(std::string_view Address) {
  const size_t Scheme = Address.find("://");
  const size_t End = Address.find_first_of("/?#", Scheme == std::string_view::npos ? 0 : Scheme + 3);
  std::string Origin(Address.substr(0, End));
  for (char& C : Origin)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return Origin;
}

bool IsPattern(const std::string& Rule) { return Rule.find_first_of("*?[") != std::string::npos; }

bool Matches(const std::vector<std::string>& Rules, const std::string& FileName) {
  for (const std::string& Rule : Rules) {
    // A pattern must match the whole name, a plain rule only its end: "pdf" takes "a.pdf" and
    // "xpdf". The size test comes first, because the subtraction would wrap around for a name
    // shorter than the rule.
    if (IsPattern(Rule) ? fnmatch(Rule.c_str(), FileName.c_str(), 0) == 0
                        : FileName.size() >= Rule.size() && FileName.compare(FileName.size() - Rule.size(), Rule.size(), Rule) == 0)
      return true;
  }
  return false;
}

std::optional<std::regex> Compiled(const std::string& Text) {
  if (Text.empty()) return std::nullopt;
  return std::regex(Text, std::regex::extended | std::regex::nosubs);
}

}  // namespace

bool IsExtendedRegex(const std::string& Text) {
  try {
    std::regex(Text, std::regex::extended);
    return true;
  } catch (const std::regex_error&) {
    return false;
  }
}

// Active reads the other members, so it must stay declared after them: members are initialised in
// the order of the class.
TCrawlFilter::TCrawlFilter(const TCrawlOptions& Options)
    : NoParent(Options.NoParent), Accept(Options.Accept), Reject(Options.Reject),
      AcceptRegex(Compiled(Options.AcceptRegex)), RejectRegex(Compiled(Options.RejectRegex)),
      Active(NoParent || !Accept.empty() || !Reject.empty() || AcceptRegex || RejectRegex) {}

bool TCrawlFilter::Allows(std::string_view Address, std::string_view Start) const {
  if (!Active || Address == Start) return true;
  const std::string_view Path = PathOf(Address);
  if (NoParent) {
    const std::string_view StartPath = PathOf(Start);
    // The folder keeps its last slash: "/docs/a.html" gives "/docs/", so "/docs2/b.html" is
    // outside it.
    const std::string_view Folder = StartPath.substr(0, StartPath.rfind('/') + 1);
    if (OriginOf(Address) != OriginOf(Start) || Path.substr(0, Folder.size()) != Folder) return false;
  }
  const std::string FileName(Path.substr(Path.rfind('/') + 1));
  if (!FileName.empty()) {
    // An empty Accept demands nothing, so it needs its own test; an empty Reject simply matches
    // nothing.
    if (!Accept.empty() && !Matches(Accept, FileName)) return false;
    if (Matches(Reject, FileName)) return false;
  }
  const std::string Whole(Address);
  if (AcceptRegex && !std::regex_search(Whole, *AcceptRegex)) return false;
  if (RejectRegex && std::regex_search(Whole, *RejectRegex)) return false;
  return true;
}
