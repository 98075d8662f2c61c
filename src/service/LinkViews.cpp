/*
 * Turns a stored link into JSON, with times as UTC text and the state as a word; JsonText then
 * writes such values on one line.
 */
#include "service/LinkViews.h"

#include <ctime>

std::string UtcTimeText(int64_t Seconds, const char* Format) {
  const std::time_t Time = static_cast<std::time_t>(Seconds);
  std::tm Parts{};
  gmtime_r(&Time, &Parts);
  // Format's result and its ending zero must fit in these 64 bytes: strftime leaves the buffer
  // undefined when they don't.
  char Text[64];
  std::strftime(Text, sizeof Text, Format, &Parts);
  return Text;
}

std::string IsoUtcTime(int64_t Seconds) { return UtcTimeText(Seconds, "%Y-%m-%dT%H:%M:%SZ"); }

std::string_view LinkState(const TStoredLink& Link) { return Link.Disabled() ? "disabled" : "active"; }

nlohmann::json LinkJson(const TStoredLink& Link, int64_t Visits) {
  nlohmann::json Json = {{"code", Link.Code},
                         {"url", Link.Address},
                         {"created", IsoUtcTime(Link.CreatedAt)},
                         {"visits", Visits},
                         {"state", LinkState(Link)}};
  // An active link has neither key, so readers must test for them.
  if (Link.Disabled()) {
    Json["disabled"] = IsoUtcTime(Link.DisabledAt);
    Json["reason"] = Link.DisabledReason;
  }
  return Json;
}

std::string JsonText(const nlohmann::json& Value) {
  return Value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
