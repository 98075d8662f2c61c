// Addresses and header values as the HTTP clients use them. Internal to src/web/http.
#pragma once

#include <string>
#include <vector>
#include <string_view>

// The parts of an absolute address that a request needs.
struct TUrlParts {
  std::string Url;     // the address as libcurl will fetch it
  std::string Scheme;  // lower case, e.g. "http"
  std::string Host;    // as in the address ("[::1]" for IPv6)
  long Port = 0;       // the port actually used
  bool PortGiven = false;
};

// Parses Url (a missing scheme means "http"); false when it is no usable address.
bool ParseUrl(const std::string& Url, TUrlParts& Parts);
// The scheme that Url names, lower case: the letters, digits, "+", "-" and "." before its first ":",
// starting with a letter, unless a port follows the ":" (digits up to the end, "/", "?" or "#"),
// which makes it a host. "" when it names none.
//   "HTTPS://a/" -> "https", "mailto:a@b" -> "mailto", "/path" -> "", "localhost:8080/x" -> ""
std::string SchemeOf(std::string_view Url);
// The "Host" header value: the host, with ":port" unless the port is 80 for "http" or 443 for "https"
// (AnyDefaultPort: unless the port is 80 or 443, whatever the scheme).
std::string HostHeaderValue(const TUrlParts& Parts, bool AnyDefaultPort);
// Value with CR, LF and NUL removed, so that text from outside cannot end a header line early and
// add lines of its own to a request.
std::string HeaderSafe(std::string Value);
// Appends the caller's further header lines ("Name: value", each made HeaderSafe; one without a name
// is left out) to the lines a request would send: one takes the place of the lines of the same name,
// in any letter case, and "Name:" with no value sends none of that name (libcurl writes none either).
void AddHeaderLines(std::vector<std::string>& Lines, const std::vector<std::string>& Extra);
// True for the statuses whose Location an HTTP client follows: 301, 302, 303, 307, 308.
bool IsRelocationStatus(long Status);

