// The service's own pages, in Chinese, as complete HTML documents.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "service/storage/LinkStore.h"

// Text with &, <, >, " and ' written as entities.
std::string HtmlEscape(std::string_view Text);

// The home page: the batch form (it calls the bulk API with fetch()) and the number of links stored.
std::string HomePage(int64_t LinkCount);

// Where a short link goes, when it was made, how often it was visited (Chart: the visits per day,
// an <svg> element), whether it is disabled or has expired at Now, and its end.
std::string InfoPage(const TStoredLink& Link, std::string_view ShortLink, int64_t Visits, int64_t Now,
                     std::string_view Chart);

// The answer of a disabled short link: it is stopped, and why.
std::string DisabledPage(std::string_view Reason);

// The answer of a short link that has come to its end.
std::string ExpiredPage();

// The page for an address that is no short link.
std::string NotFoundPage();

// The version page that the window reads: its title is the current version of the window.
std::string VersionPage(std::string_view ClientVersion);
