// A stored link as the operator's commands and the JSON API show it, and the texts of times and
// days that they read and write.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/storage/LinkStore.h"

// Seconds since 1970 in UTC, as strftime writes them with Format.
std::string UtcTimeText(int64_t Seconds, const char* Format);

// "2026-01-31T12:00:00Z".
std::string IsoUtcTime(int64_t Seconds);

// The seconds since 1970 of "2026-01-31T12:00:00Z" (or with an offset, "+08:00" or "-05:00", in
// place of Z; fractions of a second are refused); none for any other text.
std::optional<int64_t> ParseIsoTime(std::string_view Text);

// "2026-01-31" of a day (days since 1970-01-01), and back; none for another text or no such day.
std::string DayText(int64_t Day);
std::optional<int64_t> ParseDay(std::string_view Text);

// The reason of a disabled link is shown on its pages: one line of at most 500 bytes, no control
// characters.
bool IsReasonText(std::string_view Reason);

// Whether a link has come to its end at Now with Visits in all.
bool LinkExpired(const TStoredLink& Link, int64_t Visits, int64_t Now);

// "active", "disabled" or "expired" (a disabled link is "disabled", whatever its end).
std::string_view LinkState(const TStoredLink& Link, int64_t Visits, int64_t Now);

// {"code","url","created","visits","state"}, for a disabled link "disabled" (when) and "reason",
// and "expires" and "max_visits" when the link has them. Visits: the stored count plus those the
// caller still holds in memory; Now: the time to judge the state at.
nlohmann::json LinkJson(const TStoredLink& Link, int64_t Visits, int64_t Now);

// JSON text that never throws on bytes that are not UTF-8 (they become U+FFFD).
std::string JsonText(const nlohmann::json& Value);
