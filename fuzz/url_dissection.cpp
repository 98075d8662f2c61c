// URL dissection: the whole input is one address (or host name), read as UTF-8.
#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"
#include "web/MyHTMLUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static TMyHTML Toolkit;
  const std::u16string Url = fuzz::WideFromBytes(fuzz::AsBytes(Data, Size));
  const std::u16string Host = Toolkit.GetHostname(Url);
  Toolkit.GetURLPath(Url);
  Toolkit.GetURLFileName(Url);
  Toolkit.IsWebPageFile(Url);
  // The domain routines take a host name: once as the dissection gives it, once as raw input.
  Toolkit.GetDomainName(Host);
  Toolkit.GetDomainMainName(Host);
  Toolkit.GetDomainName(Url);
  Toolkit.GetDomainMainName(Url);
  return 0;
}
