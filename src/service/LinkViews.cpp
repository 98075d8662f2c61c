/*
 * Turns stored links into the JSON that clients see, and converts times and days between second or
 * day counts and UTC text. Parsing goes from fixed-position digits through a checked calendar date
 * to a day number, and times add their clock part and offset to that. Formatting takes the
 * opposite way through one strftime helper. The functions keep no state; callers pass in the visit
 * count and the current time, so one answer can judge its links at a single moment.
 */
#include "service/LinkViews.h"

#include <ctime>

#include "service/ServiceClock.h"

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (H. Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t Year, unsigned Month, unsigned Day) {
  // January and February count as the end of the previous year, which puts the leap day last.
  // 1970-01-01 becomes year 1969, era 4, year of era 369 and day of year 306; the last line then
  // gives 584388 + 135080 - 719468 = 0.
  Year -= Month <= 2;
  const int64_t Era = (Year >= 0 ? Year : Year - 399) / 400;
  const unsigned YearOfEra = static_cast<unsigned>(Year - Era * 400);
  const unsigned MonthFromMarch = Month > 2 ? Month - 3 : Month + 9;
  const unsigned DayOfYear = (153 * MonthFromMarch + 2) / 5 + Day - 1;
  const unsigned DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return Era * 146097 + static_cast<int64_t>(DayOfEra) - 719468;
}

bool IsLeapYear(int64_t Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

unsigned DaysInMonth(int64_t Year, unsigned Month) {
  static constexpr unsigned Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Month must already be 1 to 12, as it indexes the table; DateAt tests that first.
  return Month == 2 && IsLeapYear(Year) ? 29 : Days[Month - 1];
}

// Count digits at Text[At...] as a number; none when they are not all digits.
std::optional<unsigned> Digits(std::string_view Text, size_t At, size_t Count) {
  // Text that is too short gives none here, so callers may ask for any position before they know
  // the length.
  if (At + Count > Text.size()) return std::nullopt;
  unsigned Value = 0;
  for (size_t I = At; I < At + Count; ++I) {
    if (Text[I] < '0' || Text[I] > '9') return std::nullopt;
    Value = Value * 10 + static_cast<unsigned>(Text[I] - '0');
  }
  return Value;
}

// "YYYY-MM-DD" at the start of Text, as a day; none when it is no date.
std::optional<int64_t> DateAt(std::string_view Text) {
  const auto Year = Digits(Text, 0, 4), Month = Digits(Text, 5, 2), Day = Digits(Text, 8, 2);
  // The day's digits end at index 9, so once they are found, reading Text[4] and Text[7] stays in
  // bounds.
  if (!Year || !Month || !Day || Text[4] != '-' || Text[7] != '-') return std::nullopt;
  if (*Month < 1 || *Month > 12 || *Day < 1 || *Day > DaysInMonth(*Year, *Month)) return std::nullopt;
  return DaysFromCivil(*Year, *Month, *Day);
}

}  // namespace

std::string UtcTimeText(int64_t Seconds, const char* Format) {
  const std::time_t Time = static_cast<std::time_t>(Seconds);
  std::tm Parts{};
  gmtime_r(&Time, &Parts);
  // Format must expand to at most 63 characters, because strftime leaves the buffer unspecified
  // when the result does not fit.
  char Text[64];
  std::strftime(Text, sizeof Text, Format, &Parts);
  return Text;
}

std::string IsoUtcTime(int64_t Seconds) { return UtcTimeText(Seconds, "%Y-%m-%dT%H:%M:%SZ"); }

std::optional<int64_t> ParseIsoTime(std::string_view Text) {
  // YYYY-MM-DDTHH:MM:SS then Z or ±HH:MM
  if (Text.size() != 20 && Text.size() != 25) return std::nullopt;
  const std::optional<int64_t> Day = DateAt(Text);
  const auto Hour = Digits(Text, 11, 2), Minute = Digits(Text, 14, 2), Second = Digits(Text, 17, 2);
  if (!Day || (Text[10] != 'T' && Text[10] != 't') || Text[13] != ':' || Text[16] != ':' || !Hour || !Minute || !Second ||
      *Hour > 23 || *Minute > 59 || *Second > 59)
    return std::nullopt;
  int64_t Seconds = *Day * SecondsPerDay + *Hour * 3600 + *Minute * 60 + *Second;
  if (Text.size() == 20) {
    if (Text[19] != 'Z' && Text[19] != 'z') return std::nullopt;
    return Seconds;
  }
  const auto OffsetHours = Digits(Text, 20, 2), OffsetMinutes = Digits(Text, 23, 2);
  if ((Text[19] != '+' && Text[19] != '-') || Text[22] != ':' || !OffsetHours || !OffsetMinutes || *OffsetHours > 23 ||
      *OffsetMinutes > 59)
    return std::nullopt;
  const int64_t Offset = *OffsetHours * 3600 + *OffsetMinutes * 60;
  // The offset says how far local time is ahead of UTC, so it is taken away: 12:00:00+08:00 is
  // 04:00:00Z.
  return Text[19] == '+' ? Seconds - Offset : Seconds + Offset;
}

std::string DayText(int64_t Day) { return UtcTimeText(Day * SecondsPerDay, "%Y-%m-%d"); }

std::optional<int64_t> ParseDay(std::string_view Text) {
  // DateAt looks only at the first ten characters, so without this test a date with trailing text
  // would pass.
  if (Text.size() != 10) return std::nullopt;
  return DateAt(Text);
}

bool IsReasonText(std::string_view Reason) {
  constexpr size_t MaxReasonBytes = 500;
  if (Reason.size() > MaxReasonBytes) return false;
  // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and be
  // refused as control characters.
  for (const char C : Reason)
    if (static_cast<unsigned char>(C) < 0x20 || C == 0x7F) return false;
  return true;
}

bool LinkExpired(const TStoredLink& Link, int64_t Visits, int64_t Now) {
  // Zero means no limit. Both ends are inclusive: a link with MaxVisits 5 has expired once 5
  // visits are counted.
  return (Link.ExpiresAt != 0 && Now >= Link.ExpiresAt) || (Link.MaxVisits != 0 && Visits >= Link.MaxVisits);
}

std::string_view LinkState(const TStoredLink& Link, int64_t Visits, int64_t Now) {
  if (Link.Disabled()) return "disabled";
  return LinkExpired(Link, Visits, Now) ? "expired" : "active";
}

nlohmann::json LinkJson(const TStoredLink& Link, int64_t Visits, int64_t Now) {
  nlohmann::json Json = {{"code", Link.Code},
                         {"url", Link.Address},
                         {"created", IsoUtcTime(Link.CreatedAt)},
                         {"visits", Visits},
                         {"state", LinkState(Link, Visits, Now)}};
  if (Link.Disabled()) {
    Json["disabled"] = IsoUtcTime(Link.DisabledAt);
    Json["reason"] = Link.DisabledReason;
  }
  if (Link.ExpiresAt != 0) Json["expires"] = IsoUtcTime(Link.ExpiresAt);
  if (Link.MaxVisits != 0) Json["max_visits"] = Link.MaxVisits;
  return Json;
}

std::string JsonText(const nlohmann::json& Value) {
  return Value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
