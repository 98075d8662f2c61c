// A list of sites to crawl: one start page a line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The start pages of a list, in its order: each line trimmed of blanks, blank lines and lines that
// begin with "#" left out, and a start page that came before left out too.
std::vector<std::string> ParseSiteList(std::string_view Text);

// The start pages of the list in a file, or on standard input for "-" (up to 256 MiB). A list
// without any is bad usage.
std::vector<std::string> ReadSiteList(const std::string& Source);

// A line of a list as a toolkit text; one that is not UTF-8 (it fails its crawl) is read in the code
// page that such bytes most likely are in.
std::u16string LineText(const std::string& Line);
