// What the service's suites share: the program under test and its bulk API.
#pragma once

#include <string>
#include <vector>

#include "HttpTestClient.h"
#include "support/ServiceProcess.h"

constexpr const char* AddAllTarget = "/index.php?m=api&a=addall";

// The reply lines of a bulk request, split at CR LF.
std::vector<std::string> ReplyLines(const std::string& Body);

// A bulk body in the window's form: multiurl=<each line percent-encoded as UTF-8, joined by %0A>
// &access_type=web.
std::string BulkBody(const std::vector<std::string>& Lines);

// The code at the end of a short link ("http://host:port/AbC123x" gives "AbC123x").
std::string CodeOf(const std::string& ShortLink);
