// The bulk API's text rules: reading the form body, which lines are addresses the service accepts,
// and the reply.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The value of field Name of an application/x-www-form-urlencoded body ("a=1&b=x%0Ay"), decoded
// ('+' is a blank, %XX a byte). None when the body is malformed (a '%' without two hex digits after
// it) or has no such field.
std::optional<std::string> FormField(std::string_view Body, std::string_view Name);

// The lines of a decoded multiurl value: split at LF, each trimmed of bytes up to 0x20 (so a CR
// before the LF goes too), empty ones left out.
std::vector<std::string_view> BatchLines(std::string_view Value);

// What an address must be to get a short link: "http://" or "https://" (any letter case), a host,
// at most MaxAddressBytes bytes of valid UTF-8 with no control characters, and not an address of
// the service itself (ServiceAuthority is "host:port" in lower case, for instance
// "127.0.0.1:8517").
constexpr size_t MaxAddressBytes = 4096;
bool IsAcceptableAddress(std::string_view Line, std::string_view ServiceAuthority);

// "host:port" of an http or https address in lower case, the port filled in from the scheme
// (80 or 443), a trailing dot of the host dropped; empty when Address has no host.
std::string AuthorityOf(std::string_view Address);

// The address as a Location header value: bytes outside printable ASCII and blanks percent-encoded.
std::string LocationValue(std::string_view Address);
