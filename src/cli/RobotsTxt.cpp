#include "cli/RobotsTxt.h"

#include <algorithm>
#include <cctype>

#include "scan/AsciiCase.h"
#include "scan/ByteText.h"

namespace {

std::string_view TrimBlanks(std::string_view Text) { return TrimBytes(Text, " \t"); }

bool IsUnreserved(unsigned char C) {
  return std::isalnum(C) != 0 || C == '-' || C == '.' || C == '_' || C == '~';
}

// A path as rules and addresses are compared: an escape of an unreserved character is that character,
// any other escape has upper-case digits, and bytes outside printable ASCII are escaped.
std::string Normalize(std::string_view Path) {
  std::string Result;
  Result.reserve(Path.size());
  for (size_t I = 0; I < Path.size(); ++I) {
    const auto C = static_cast<unsigned char>(Path[I]);
    if (C == '%' && I + 2 < Path.size() && HexValue(Path[I + 1]) >= 0 && HexValue(Path[I + 2]) >= 0) {
      const auto Decoded = static_cast<unsigned char>(HexValue(Path[I + 1]) * 16 + HexValue(Path[I + 2]));
      if (IsUnreserved(Decoded)) {
        Result.push_back(static_cast<char>(Decoded));
      } else {
        Result.push_back('%');
        Result.push_back(UpperHexDigits[Decoded >> 4]);
        Result.push_back(UpperHexDigits[Decoded & 15]);
      }
      I += 2;
    } else if (C <= 0x20 || C >= 0x7F) {
      Result.push_back('%');
      Result.push_back(UpperHexDigits[C >> 4]);
      Result.push_back(UpperHexDigits[C & 15]);
    } else {
      Result.push_back(static_cast<char>(C));
    }
  }
  return Result;
}

// Whether a rule's path matches the start of Path ("*": any run of characters; a final "$": the end).
bool Matches(std::string_view Pattern, std::string_view Path) {
  const bool Anchored = !Pattern.empty() && Pattern.back() == '$';
  if (Anchored) Pattern.remove_suffix(1);
  size_t P = 0, S = 0;
  size_t StarP = std::string_view::npos, StarS = 0;  // the last "*" seen, and where its run ends now
  for (;;) {
    if (P == Pattern.size()) {
      if (!Anchored || S == Path.size()) return true;
    } else if (Pattern[P] == '*') {
      StarP = P++;
      StarS = S;
      continue;
    } else if (S < Path.size() && Pattern[P] == Path[S]) {
      ++P;
      ++S;
      continue;
    }
    // A mismatch: let the last "*" take one more character, if there is one to take.
    if (StarP == std::string_view::npos || StarS >= Path.size()) return false;
    P = StarP + 1;
    S = ++StarS;
  }
}

}  // namespace

TRobotsRules TRobotsRules::DisallowAll() {
  TRobotsRules Rules;
  Rules.DisallowEverything = true;
  return Rules;
}

TRobotsRules TRobotsRules::Parse(std::string_view Body, std::string_view Token) {
  struct TGroup {
    std::vector<std::string> Agents;  // lower-cased product tokens
    std::vector<TRule> Rules;
  };
  std::vector<TGroup> Groups;
  bool InAgentLines = false;  // the last line that counted was a user-agent line
  // A file saved with a UTF-8 byte-order mark would otherwise lose its first line.
  if (Body.starts_with("\xEF\xBB\xBF")) Body.remove_prefix(3);
  Body = Body.substr(0, MaxBytes);
  size_t Start = 0;
  while (Start < Body.size()) {
    size_t End = Body.find_first_of("\r\n", Start);
    if (End == std::string_view::npos) End = Body.size();
    std::string_view Line = Body.substr(Start, End - Start);
    Start = End + 1;
    Line = Line.substr(0, Line.find('#'));
    const size_t Colon = Line.find(':');
    if (Colon == std::string_view::npos) continue;
    const std::string Key = LowerCase(TrimBlanks(Line.substr(0, Colon)));
    const std::string_view Value = TrimBlanks(Line.substr(Colon + 1));
    if (Key == "user-agent") {
      if (!InAgentLines) Groups.emplace_back();
      Groups.back().Agents.push_back(LowerCase(ProductToken(Value)));
      InAgentLines = true;
    } else if (Key == "allow" || Key == "disallow") {
      InAgentLines = false;
      // Rules before the first user-agent line belong to no group; an empty path is no rule.
      if (Groups.empty() || Value.empty()) continue;
      Groups.back().Rules.push_back({Normalize(Value), Key == "allow"});
    }
    // Other lines (sitemap, crawl-delay, ...) neither end a group nor belong to one.
  }

  // The groups that name the crawler, else those for "*"; a group that names it without rules still
  // takes it out of the "*" groups.
  TRobotsRules Result;
  for (const std::string& Agent : {LowerCase(Token), std::string("*")}) {
    bool Named = false;
    for (const TGroup& Group : Groups) {
      if (std::find(Group.Agents.begin(), Group.Agents.end(), Agent) == Group.Agents.end()) continue;
      Named = true;
      Result.Rules.insert(Result.Rules.end(), Group.Rules.begin(), Group.Rules.end());
    }
    if (Named) break;
  }
  return Result;
}

TRobotsRules TRobotsRules::FromReply(int Status, std::string_view Body, std::string_view Token) {
  if (Status >= 200 && Status <= 299) return Parse(Body, Token);
  // Not there (4xx), or behind too many relocations: no rules. Not to be had (5xx, no answer): the
  // site is off limits until it can say otherwise.
  if (Status >= 300 && Status <= 499) return AllowAll();
  return DisallowAll();
}

bool TRobotsRules::Allows(std::string_view PathAndQuery) const {
  const std::string Path = Normalize(PathAndQuery);
  if (Path == "/robots.txt") return true;
  if (DisallowEverything) return false;
  const TRule* Best = nullptr;
  for (const TRule& Rule : Rules) {
    if (!Matches(Rule.Path, Path)) continue;
    if (Best == nullptr || Rule.Path.size() > Best->Path.size() ||
        (Rule.Path.size() == Best->Path.size() && Rule.Allow))
      Best = &Rule;
  }
  return Best == nullptr || Best->Allow;
}

std::string ProductToken(std::string_view UserAgent) {
  UserAgent = TrimBlanks(UserAgent);
  return std::string(UserAgent.substr(0, UserAgent.find_first_of("/ \t")));
}

namespace {

// Where the host part of Address begins and ends; false without "scheme://".
bool HostPart(std::string_view Address, size_t& Begin, size_t& End) {
  const size_t Scheme = Address.find("://");
  if (Scheme == std::string_view::npos || Scheme == 0) return false;
  Begin = Scheme + 3;
  End = Address.find_first_of("/?#", Begin);
  if (End == std::string_view::npos) End = Address.size();
  return true;
}

}  // namespace

std::string RobotsPath(std::string_view Address) {
  size_t Begin = 0, End = 0;
  if (!HostPart(Address, Begin, End)) return {};
  std::string_view Rest = Address.substr(End);
  Rest = Rest.substr(0, Rest.find('#'));
  std::string Path;
  // Appended, not "/" + text: GCC 12's optimiser warns wrongly (-Wrestrict) about the latter.
  if (Rest.empty() || Rest.front() != '/') Path = "/";
  return Path.append(Rest);
}

std::string RobotsOrigin(std::string_view Address) {
  size_t Begin = 0, End = 0;
  if (!HostPart(Address, Begin, End)) return {};
  return LowerCase(Address.substr(0, End));
}
