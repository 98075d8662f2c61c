// The bulk API's text rules: reading the form body, which lines are addresses the service accepts,
// and the reply.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TServiceHosts;

// The value of field Name of an application/x-www-form-urlencoded body ("a=1&b=x%0Ay"), decoded
// ('+' is a blank, %XX a byte). None when the body has no such field, or is malformed (a '%'
// without two hex digits after it): then Error, when given, names the bad escape and its place.
std::optional<std::string> FormField(std::string_view Body, std::string_view Name, std::string* Error = nullptr);

// The lines of a decoded multiurl value: split at LF, each trimmed of bytes up to 0x20 (so a CR
// before the LF goes too), empty ones left out.
std::vector<std::string_view> BatchLines(std::string_view Value);

// What an address must be to get a short link: "http://" or "https://" (any letter case), a host,
// at most MaxAddressBytes bytes of valid UTF-8 with no control characters, and not an address that
// reaches the service itself (however its host is written).
//
// Whether an address reaches the service depends on its scheme and authority alone, which the
// addresses of a batch share many times over: each one written alike is judged once per
// TAddressAcceptance (the views it keeps must outlive it).
constexpr size_t MaxAddressBytes = 4096;
class TAddressAcceptance {
public:
  explicit TAddressAcceptance(const TServiceHosts& AService) : Service(AService) {}
  bool operator()(std::string_view Line);

private:
  const TServiceHosts& Service;
  std::unordered_map<std::string_view, bool> ReachesService;  // by scheme and authority, as written
};

// The address as a Location header value: bytes outside printable ASCII and blanks percent-encoded.
std::string LocationValue(std::string_view Address);
