// A stored link as the operator's commands and the JSON API show it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "service/storage/LinkStore.h"

// Seconds since 1970 in UTC, as strftime writes them with Format.
std::string UtcTimeText(int64_t Seconds, const char* Format);

// "2026-01-31T12:00:00Z".
std::string IsoUtcTime(int64_t Seconds);

// "active" or "disabled".
std::string_view LinkState(const TStoredLink& Link);

// {"code","url","created","visits","state"} and, for a disabled link, "disabled" (when) and
// "reason". Visits: the stored count plus those the caller still holds in memory.
nlohmann::json LinkJson(const TStoredLink& Link, int64_t Visits);

// JSON text that never throws on bytes that are not UTF-8 (they become U+FFFD).
std::string JsonText(const nlohmann::json& Value);
