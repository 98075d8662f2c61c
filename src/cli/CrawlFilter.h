// Which pages a crawl fetches, as --no-parent, --accept, --reject, --accept-regex and --reject-regex
// say (their meanings are wget2's): a page that they keep out is not fetched, so its links are not
// followed either. The start page of a site is always fetched.
#pragma once

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

struct TCrawlOptions;

class TCrawlFilter {
public:
  explicit TCrawlFilter(const TCrawlOptions& Options);

  // Whether the page at Address (an absolute http(s) address, UTF-8) may be fetched in the crawl of the
  // site that Start began. With --no-parent it must lie in Start's folder (the path up to its last "/")
  // or below; with --accept its file name (the last segment of the path, without the query) must end
  // with one of the suffixes, or match one of the patterns (those with * ? or [); with --reject it
  // must do neither; with --accept-regex the whole address must match the expression somewhere, with
  // --reject-regex it must not. An address whose path ends with "/" has no file name and passes
  // --accept and --reject.
  bool Allows(std::string_view Address, std::string_view Start) const;

  // Whether any of the options is set; else every page passes.
  bool Any() const { return Active; }

private:
  bool NoParent;
  std::vector<std::string> Accept, Reject;
  std::optional<std::regex> AcceptRegex, RejectRegex;
  bool Active;
};

// Whether Text is a POSIX extended regular expression, as --accept-regex and --reject-regex take.
bool IsExtendedRegex(const std::string& Text);
