// URL dissection: the whole input is one address (or host name), read as UTF-8. The URL rules run as
// free functions, whose view answers must lie inside the text they were given, and through the
// toolkit's members, which must answer the same as texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "FuzzInput.h"
#include "web/MyHTMLUnit.h"
#include "web/links/UrlRules.h"

namespace {

void RequireInside(std::u16string_view Piece, std::u16string_view Whole) {
  if (Piece.empty()) return;
  if (Piece.data() < Whole.data() || Piece.data() + Piece.size() > Whole.data() + Whole.size()) std::abort();
}

void CheckDomainRules(TMyHTML& Toolkit, const std::u16string& HostName) {
  const std::u16string_view Domain = DomainName(HostName);
  RequireInside(Domain, HostPart(HostName));
  const std::u16string Main = DomainMainName(HostName);
  if (Main.size() > HostName.size()) std::abort();
  if (Toolkit.GetDomainName(HostName) != Domain || Toolkit.GetDomainMainName(HostName) != Main) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static TMyHTML Toolkit;
  const std::u16string Url = fuzz::WideFromBytes(fuzz::AsBytes(Data, Size));

  const std::u16string_view Host = HostPart(Url);
  if (Host != std::u16string_view(Url).substr(0, Host.size())) std::abort();
  RequireInside(Host, Url);
  const std::u16string Path = UrlPath(Url);
  if (Path.empty() || Path.back() != u'/' || Path.size() > Url.size() + 1) std::abort();
  const std::u16string_view FileName = UrlFileName(Url);
  RequireInside(FileName, Url);
  const bool Page = IsWebPageUrl(Url);

  if (Toolkit.GetHostname(Url) != Host || Toolkit.GetURLPath(Url) != Path ||
      Toolkit.GetURLFileName(Url) != FileName || Toolkit.IsWebPageFile(Url) != Page)
    std::abort();
  // The domain rules take a host name: once as the dissection gives it, once as raw input.
  CheckDomainRules(Toolkit, std::u16string(Host));
  CheckDomainRules(Toolkit, Url);
  return 0;
}
