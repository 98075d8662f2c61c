// What a cookie store holds, for tests that check which cookies a download kept.
#pragma once

#include <string>
#include <vector>

#include "web/http/IdHTTPStandins.h"

// The cookies held, one line each in the Netscape cookie file format.
std::vector<std::string> CookieLines(const TIdCookieManager& Store);
