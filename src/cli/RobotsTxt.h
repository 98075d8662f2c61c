// A site's robots.txt rules for one crawler, read as RFC 9309 says: the groups whose user-agent line
// names the crawler's product token (ignoring letter case), else the groups for "*"; the rule with the
// longest matching path decides, Allow winning a tie; "*" in a path matches any run of characters and
// a final "$" anchors the path at the end of the address. A robots.txt that is not there (4xx) allows
// everything; one that cannot be had (5xx, no answer) forbids everything.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TRobotsRules {
public:
  // No rules: everything allowed.
  TRobotsRules() = default;
  static TRobotsRules AllowAll() { return TRobotsRules(); }
  static TRobotsRules DisallowAll();
  // The rules of a robots.txt for the crawler whose product token is ProductToken ("webtk" for a
  // crawler that sends "webtk/1.0 (...)"). A leading UTF-8 byte-order mark is skipped. Only the first
  // MaxBytes bytes are read.
  static TRobotsRules Parse(std::string_view Body, std::string_view ProductToken);
  // The rules from the answer to a request for /robots.txt: Status is the final HTTP status, 0 when no
  // answer came.
  static TRobotsRules FromReply(int Status, std::string_view Body, std::string_view ProductToken);

  // Whether the crawler may fetch the address whose path and query (from the first "/" after the host
  // on, without a fragment) is PathAndQuery. "/robots.txt" itself is always allowed.
  bool Allows(std::string_view PathAndQuery) const;

  static constexpr size_t MaxBytes = 512 * 1024;

private:
  struct TRule {
    std::string Path;  // normalized (see Normalize)
    bool Allow = false;
  };
  std::vector<TRule> Rules;
  bool DisallowEverything = false;
};

// The product token of a User-Agent value: its first word, up to "/" or a blank ("Mozilla" for
// "Mozilla/5.0 (Windows NT 6.1) ...").
std::string ProductToken(std::string_view UserAgent);

// The part of an address that robots rules are matched against: from the first "/" after the host on,
// without a fragment; "/" when the address has no path. Empty when Address has no "scheme://".
std::string RobotsPath(std::string_view Address);
// "scheme://host[:port]" of an address, lower-cased; empty when Address has no "scheme://".
std::string RobotsOrigin(std::string_view Address);
