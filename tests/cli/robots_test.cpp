// The robots.txt reader: which group applies to the crawler, which rule decides, how paths and
// patterns compare, and what a missing or unreachable robots.txt means.
#include <gtest/gtest.h>

#include <string>

#include "cli/RobotsTxt.h"

namespace {

// One row is a whole robots.txt, one path and the verdict expected for it. Rows share nothing, so
// a new one can go anywhere in the table.
struct TRobotsCase {
  const char* Why;
  const char* RobotsTxt;
  // The path as Allows takes it, starting with a slash and with the query still attached, since
  // rules can match into the query.
  const char* Path;
  bool Allowed;
};

// Rules for the crawler "Mozilla" (the product token of the toolkit's User-Agent).
const TRobotsCase Cases[] = {
    // Which group applies.
    {"no rules", "", "/a", true},
    {"the * group", "User-agent: *\nDisallow: /private/\n", "/private/x.html", false},
    {"outside the disallowed path", "User-agent: *\nDisallow: /private/\n", "/public/x.html", true},
    {"a group for the crawler replaces the * group",
     "User-agent: *\nDisallow: /\n\nUser-agent: mozilla\nDisallow: /tmp/\n", "/page.html", true},
    {"the crawler's own group applies", "User-agent: *\nDisallow: /\n\nUser-agent: Mozilla\nDisallow: /tmp/\n",
     "/tmp/x", false},
    {"a group for another crawler is not ours", "User-agent: Googlebot\nDisallow: /\n", "/page.html", true},
    {"several user-agent lines share one group", "User-agent: Googlebot\nUser-agent: Mozilla\nDisallow: /x\n",
     "/x/y", false},
    {"groups for the crawler combine", "User-agent: Mozilla\nDisallow: /a\n\nUser-agent: Mozilla\nDisallow: /b\n",
     "/b/c", false},
    {"an empty Disallow for the crawler allows everything",
     "User-agent: Mozilla\nDisallow:\n\nUser-agent: *\nDisallow: /\n", "/page.html", true},
    {"a blank line does not end the user-agent lines", "User-agent: Mozilla\n\nUser-agent: *\nDisallow: /\n",
     "/page.html", false},
    {"a user-agent line with a version", "User-agent: Mozilla/5.0\nDisallow: /\n", "/page.html", false},
    {"rules before any user-agent line count for nobody", "Disallow: /\nUser-agent: *\nAllow: /\n", "/x", true},
    {"a user-agent line after rules starts a new group",
     "User-agent: *\nDisallow: /a\nUser-agent: Googlebot\nDisallow: /b\n", "/b", true},
    // Which rule decides.
    {"the longest match wins: allow", "User-agent: *\nDisallow: /shop\nAllow: /shop/open\n", "/shop/open/1", true},
    {"the longest match wins: disallow", "User-agent: *\nAllow: /shop\nDisallow: /shop/closed\n", "/shop/closed",
     false},
    {"Allow wins a tie", "User-agent: *\nDisallow: /page\nAllow: /page\n", "/page", true},
    {"an empty Disallow is no rule", "User-agent: *\nDisallow:\n", "/anything", true},
    {"matching is case-sensitive", "User-agent: *\nDisallow: /Private\n", "/private", true},
    {"the query counts", "User-agent: *\nDisallow: /search?q=\n", "/search?q=x", false},
    // Patterns.
    {"* matches any run", "User-agent: *\nDisallow: /*.php\n", "/dir/index.php?x=1", false},
    {"* may match nothing", "User-agent: *\nDisallow: /a*b\n", "/ab", false},
    {"$ anchors at the end", "User-agent: *\nDisallow: /*.php$\n", "/index.php?x=1", true},
    {"$ anchored match", "User-agent: *\nDisallow: /*.php$\n", "/index.php", false},
    {"a bare * prefix", "User-agent: *\nDisallow: *\n", "/x", false},
    // Reading the file.
    {"comments, blanks and letter case of the keys",
     "# rules\n  USER-AGENT :  *   # all\n\tdisallow:/x  # not x\n", "/x/1", false},
    {"a leading UTF-8 byte-order mark is skipped", "\xEF\xBB\xBFUser-agent: *\nDisallow: /x\n", "/x", false},
    {"a byte-order mark later is part of its line", "User-agent: *\n\xEF\xBB\xBF" "Disallow: /x\n", "/x", true},
    {"CR line ends", "User-agent: *\rDisallow: /x\r", "/x", false},
    {"CR LF line ends", "User-agent: *\r\nDisallow: /x\r\n", "/x", false},
    {"other lines neither end a group nor belong to one",
     "User-agent: *\nSitemap: http://x/s.xml\nCrawl-delay: 5\nDisallow: /x\n", "/x", false},
    {"a line without a colon is skipped", "User-agent: *\nDisallow /x\n", "/x", true},
    // Percent-encoding.
    {"an escaped unreserved character is the character", "User-agent: *\nDisallow: /%7Euser\n", "/~user/x", false},
    {"escapes compare without regard to the digits' case", "User-agent: *\nDisallow: /a%2fb\n", "/a%2Fb", false},
    {"non-ASCII paths compare as their UTF-8 escapes", "User-agent: *\nDisallow: /目录\n", "/%E7%9B%AE%E5%BD%95/x",
     false},
    {"robots.txt itself is always allowed", "User-agent: *\nDisallow: /\n", "/robots.txt", true},
};

// Each row is parsed afresh, so no rule carries over to the next. Where several rules match, the
// longer pattern decides: for "/shop/open/1", Allow "/shop/open" with 10 characters beats Disallow
// "/shop" with 5.
TEST(RobotsTxt, RulesForTheCrawler) {
  for (const TRobotsCase& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    // Parse gets the bare product token, without a version. It is compared without regard to
    // letter case, as the "mozilla" and "Mozilla" rows show.
    EXPECT_EQ(TRobotsRules::Parse(Case.RobotsTxt, "Mozilla").Allows(Case.Path), Case.Allowed) << Case.Path;
  }
}

// The same body goes with every status, so a differing verdict comes from the status alone. 200
// applies the rules, 301, 403 and 404 allow the path in spite of the body, and 500, 503 and 0
// forbid it.
TEST(RobotsTxt, StatusOfTheRobotsTxt) {
  struct Row {
    int Status;
    bool Allowed;
  };
  // Only /x is disallowed here, which leaves /y as the path that tells obeyed rules from a site
  // closed altogether.
  const std::string Body = "User-agent: *\nDisallow: /x\n";
  const Row Rows[] = {{200, false}, {404, true}, {403, true}, {301, true}, {500, false}, {503, false}, {0, false}};
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Status);
    EXPECT_EQ(TRobotsRules::FromReply(R.Status, Body, "Mozilla").Allows("/x"), R.Allowed);
    // This holds for every status in the table, even those that close the rest of the site.
    EXPECT_EQ(TRobotsRules::FromReply(R.Status, Body, "Mozilla").Allows("/robots.txt"), true);
  }
  // /x is refused under both 200 and 503. /y separates the two: 200 refuses only what the body
  // names, 503 refuses everything.
  EXPECT_TRUE(TRobotsRules::FromReply(200, Body, "Mozilla").Allows("/y"));
  EXPECT_FALSE(TRobotsRules::FromReply(503, Body, "Mozilla").Allows("/y"));
}

// Only the first 512 KiB are read: a rule beyond them does not count.
TEST(RobotsTxt, ReadsNoFurtherThanItsLimit) {
  // The group opens at the very start, well within the limit. Were this line cut off too, the late
  // rule would belong to no group and the test would pass without proving anything.
  std::string Body = "User-agent: *\n";
  while (Body.size() < TRobotsRules::MaxBytes) Body += "# filler filler filler filler filler filler\n";
  // The loop stops once the size has reached MaxBytes, so this rule starts at or past the limit.
  // The filler is comments only and leaves the group open, so the rule would forbid /late if it
  // were read.
  Body += "Disallow: /late\n";
  EXPECT_TRUE(TRobotsRules::Parse(Body, "Mozilla").Allows("/late"));
}

// These helpers cut an address into the part that selects a robots.txt (the origin) and the part
// its rules are matched against (the path). An address that lacks the part asked for gives an
// empty string.
TEST(RobotsTxt, AddressParts) {
  EXPECT_EQ(ProductToken("Mozilla/5.0 (Windows NT 6.1; WOW64; rv:27.0)"), "Mozilla");
  // Scheme and host are lower-cased so that different spellings share one origin. The port stays,
  // because another port is another origin.
  EXPECT_EQ(RobotsOrigin("HTTP://Example.COM:8080/a/b?c#d"), "http://example.com:8080");
  // The query stays because rules can match it; the fragment is dropped, as it is never sent to a
  // server.
  EXPECT_EQ(RobotsPath("http://example.com:8080/a/b?c#d"), "/a/b?c");
  EXPECT_EQ(RobotsPath("http://example.com"), "/");
  // With no path before the query, the slash is put in, so a rule that starts with "/" can still
  // match.
  EXPECT_EQ(RobotsPath("http://example.com?q"), "/?q");
  EXPECT_EQ(RobotsPath("/relative"), "");
  // This address has a scheme but no "//" and host after it, so it has no origin.
  EXPECT_EQ(RobotsOrigin("mailto:x@example.com"), "");
  // The rules of https://h/robots.txt do not apply to http://h/ (RFC 9309): the scheme is part of it.
  EXPECT_EQ(RobotsOrigin("HTTPS://Example.com/a"), "https://example.com");
  EXPECT_NE(RobotsOrigin("https://example.com/a"), RobotsOrigin("http://example.com/a"));
}

}  // namespace
