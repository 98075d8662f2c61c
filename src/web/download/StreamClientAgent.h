// The User-Agent of the toolkit's stream client, which the crawler fetches its pages with; a program
// that reads a site's robots.txt for the crawl matches its rules against this agent.
#pragma once

#include <string_view>

inline constexpr std::u16string_view StreamClientUserAgent =
    u"Mozilla/5.0 (Windows NT 6.1; WOW64; rv:27.0) Gecko/20100101 Firefox/27.0";
