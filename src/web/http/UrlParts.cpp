#include "web/http/UrlParts.h"

#include <algorithm>
#include <cstdlib>

#include "scan/AsciiCase.h"
#include "web/http/CurlHolder.h"

namespace {

// A string that libcurl allocated, freed with curl_free.
struct TCurlText {
  char* Text = nullptr;
  ~TCurlText() { curl_free(Text); }
};

// Part of Handle as a string; false when the address has no such part.
bool GetPart(CURLU* Handle, CURLUPart Part, std::string& Value) {
  // Text frees libcurl's string on every return, so Value has to take its copy first.
  TCurlText Text;
  if (curl_url_get(Handle, Part, &Text.Text, 0) != CURLUE_OK || Text.Text == nullptr) return false;
  Value = Text.Text;
  return true;
}

}  // namespace

std::string SchemeOf(std::string_view Url) {
  auto IsAlpha = [](char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); };
  for (size_t I = 0; I < Url.size(); ++I) {
    const char C = Url[I];
    if (C == ':') {
      // "localhost:8080/x" has its ":" at 9 and PortEnd at 14, a "/", so it names no scheme;
      // "tel:123" counts as host and port too.
      const size_t PortEnd = Url.find_first_not_of("0123456789", I + 1);
      const bool Port = PortEnd > I + 1 && (PortEnd == std::string_view::npos || Url[PortEnd] == '/' ||
                                            Url[PortEnd] == '?' || Url[PortEnd] == '#');
      return I > 0 && !Port ? LowerCase(Url.substr(0, I)) : std::string();
    }
    if (!(IsAlpha(C) || (I > 0 && ((C >= '0' && C <= '9') || C == '+' || C == '-' || C == '.')))) break;
  }
  return "";
}

bool ParseUrl(const std::string& Url, TUrlParts& Parts) {
  GlobalCurlInit();
  struct THandle {
    CURLU* Url = curl_url();
    ~THandle() { curl_url_cleanup(Url); }
  } Handle;
  if (Handle.Url == nullptr ||
      curl_url_set(Handle.Url, CURLUPART_URL, Url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return false;
  // A failure before this point leaves Parts untouched, a later one leaves it partly filled.
  Parts = TUrlParts();
  if (!GetPart(Handle.Url, CURLUPART_URL, Parts.Url) || !GetPart(Handle.Url, CURLUPART_SCHEME, Parts.Scheme) ||
      !GetPart(Handle.Url, CURLUPART_HOST, Parts.Host))
    return false;
  Parts.Scheme = LowerCase(Parts.Scheme);
  std::string Port;
  if (GetPart(Handle.Url, CURLUPART_PORT, Port)) {
    Parts.PortGiven = true;
    Parts.Port = std::strtol(Port.c_str(), nullptr, 10);
  } else {
    // Port stays 0 for another scheme whose address gives no port.
    Parts.Port = Parts.Scheme == "https" ? 443 : Parts.Scheme == "http" ? 80 : 0;
  }
  return true;
}

std::string HostHeaderValue(const TUrlParts& Parts, bool AnyDefaultPort) {
  // For "http" on port 443 the value is the bare host with AnyDefaultPort, else it ends in ":443".
  const bool Default = AnyDefaultPort ? (Parts.Port == 80 || Parts.Port == 443)
                                      : ((Parts.Scheme == "http" && Parts.Port == 80) ||
                                         (Parts.Scheme == "https" && Parts.Port == 443));
  return Default ? Parts.Host : Parts.Host + ":" + std::to_string(Parts.Port);
}

bool IsRelocationStatus(long Status) {
  return Status == 301 || Status == 302 || Status == 303 || Status == 307 || Status == 308;
}

void AddHeaderLines(std::vector<std::string>& Lines, const std::vector<std::string>& Extra) {
  for (const std::string& Given : Extra) {
    std::string Line = HeaderSafe(Given);
    const size_t Colon = Line.find(':');
    if (Colon == 0 || Colon == std::string::npos) continue;
    const std::string_view Name(Line.data(), Colon + 1);
    std::erase_if(Lines, [Name](const std::string& Sent) {
      return Sent.size() >= Name.size() && SameIgnoringAsciiCase(std::string_view(Sent).substr(0, Name.size()), Name);
    });
    Lines.push_back(std::move(Line));
  }
}

std::string HeaderSafe(std::string Value) {
  // remove_if only moves the kept characters forward; erase cuts the leftover tail.
  Value.erase(std::remove_if(Value.begin(), Value.end(), [](char C) { return C == '\r' || C == '\n' || C == '\0'; }),
              Value.end());
  return Value;
}
