#include "web/http/StreamClientRequest.h"

#include "platform/CodePage.h"
#include "web/http/HttpCli.h"
#include "web/http/TlsRules.h"
#include "web/http/UrlParts.h"

namespace {

// How often (ms) a waiting request looks at the abort flag and the idle time.
constexpr int StreamClientTickMs = 50;

// Statuses of 400 and above fail, except 401 and 407, whose body is the page.
bool StreamClientStatusSucceeds(long Status) { return Status < 400 || Status == 401 || Status == 407; }

}  // namespace

std::vector<std::string> TStreamClientHeaders::Lines() const {
  std::vector<std::string> Headers;
  // "Host:" with no value keeps libcurl from writing its own right after the request line, so the
  // one below goes out in its place in the list.
  Headers.push_back("Host:");
  Headers.push_back("Accept: " + HeaderSafe(WideToAnsiBytes(Accept)));
  const std::string Referer = HeaderSafe(WideToAnsiBytes(Reference));
  if (!Referer.empty()) Headers.push_back("Referer: " + Referer);
  if (IsPost) Headers.push_back("Content-Type: " + HeaderSafe(WideToAnsiBytes(ContentTypePost)));
  Headers.push_back("User-Agent: " + HeaderSafe(WideToAnsiBytes(Agent)));
  Headers.push_back("Host: " + Host);
  if (IsPost) Headers.push_back("Content-Length: " + std::to_string(BodySize));
  Headers.push_back("Expect:");
  std::vector<std::string> Further;
  for (const std::u16string& Line : Extra) Further.push_back(WideToAnsiBytes(Line));
  AddHeaderLines(Headers, Further);
  return Headers;
}

TExchangeRules StreamClientRules(const THttpCli& Client) {
  TExchangeRules Rules;
  Rules.Schemes = Client.Tls.Enabled ? std::vector<std::string>{"http", "https"} : std::vector<std::string>{"http"};
  Rules.RefusedSchemeStatus = 501;
  Rules.StatusSucceeds = &StreamClientStatusSucceeds;
  Rules.TickMs = StreamClientTickMs;
  Rules.FollowRelocations = Client.FollowRelocation;
  Rules.MaxRelocations = Client.LocationChangeMaxCount;
  Rules.Limits = Client.Limits;
  return Rules;
}

void UseStreamClientOptions(CURL* Easy, const THttpCli& Client) {
  curl_easy_setopt(Easy, CURLOPT_PROTOCOLS_STR, Client.Tls.Enabled ? "http,https" : "http");
  long Version = Client.RequestVer == "1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1;
  // HTTP/2 over TLS only, where ALPN lets the server choose; plain "http" stays HTTP/1.x.
  if (Client.Tls.Enabled && Client.Tls.OfferHttp2 && Version == CURL_HTTP_VERSION_1_1) Version = CURL_HTTP_VERSION_2TLS;
  curl_easy_setopt(Easy, CURLOPT_HTTP_VERSION, Version);
  // A request that finds a connection being made to its host waits for it, so that requests started
  // together share one HTTP/2 connection instead of each opening its own.
  curl_easy_setopt(Easy, CURLOPT_PIPEWAIT, Client.Tls.Enabled && Client.Tls.OfferHttp2 ? 1L : 0L);
  if (Client.Tls.Enabled) UseTlsSettings(Easy, Client.Tls.Certificates);
}
