// Which known name a mistyped one was meant to be.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The number of single-character edits (insertions, deletions, replacements) that turn A into B.
size_t EditDistance(std::string_view A, std::string_view B);

// The candidate nearest to Word, when one is near: at most a third of the longer one's letters differ
// ("--job" -> "--jobs", "crawel" -> "crawl", "stat" -> "status"); empty when none is. The first of
// equally near ones wins.
std::string NearestName(std::string_view Word, const std::vector<std::string>& Candidates);
