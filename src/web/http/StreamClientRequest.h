// What every request of the stream client carries, whichever loop runs it (THttpCli one at a time,
// TMultiFetch many at once): its header lines in the client's order and its exchange rules.
// Internal to src/web/http.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "web/http/CurlHolder.h"
#include "web/http/Transfer.h"

class THttpCli;

// The inputs of a request's header lines; equal inputs give equal lines.
struct TStreamClientHeaders {
  std::u16string Accept, Reference, ContentTypePost, Agent;
  std::string Host;  // the "Host" value
  bool IsPost = false;
  size_t BodySize = 0;
  std::vector<std::u16string> Extra;  // the client's further lines (THttpCli::ExtraHeaders)

  bool operator==(const TStreamClientHeaders&) const = default;
  // Accept, Referer (when not empty), Content-Type (POST), User-Agent, Host, Content-Length (POST),
  // and the suppression of libcurl's own Host and Expect; then the further lines (AddHeaderLines).
  std::vector<std::string> Lines() const;
};

// The header list set on one handle, built again only when its inputs change: within a crawl they
// hardly ever do, and building the list costs code page conversions.
class TStreamClientHeaderCache {
public:
  void Use(TCurlHolder& Curl, TStreamClientHeaders Wanted) {
    if (Set && Wanted == Inputs) return;
    Set = false;  // stays so when SetHeaders throws
    Curl.SetHeaders(Wanted.Lines());
    Inputs = std::move(Wanted);
    Set = true;
  }

private:
  TStreamClientHeaders Inputs;
  bool Set = false;
};

// The rules of the stream client's exchanges: plain "http", and "https" with Tls.Enabled (another scheme
// leaves status 501), statuses of 400 and above fail except 401 and 407; relocations and limits as
// Client is set now.
TExchangeRules StreamClientRules(const THttpCli& Client);
// The options of Client's requests on an easy handle: its schemes, its HTTP version, its TLS settings.
void UseStreamClientOptions(CURL* Easy, const THttpCli& Client);
