// A list of sites to crawl: one start page a line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The start pages of a list, in its order: each line trimmed of blanks, blank lines and lines that
// begin with "#" left out, and a start page that came before left out too.
std::vector<std::string> ParseSiteList(std::string_view Text);
