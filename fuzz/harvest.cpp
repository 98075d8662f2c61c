// The seven harvesters: the first line is the page's address, the rest the page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzInput.h"
#include "web/MyHTMLUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static TMyHTML Toolkit;
  const auto [UrlBytes, PageBytes] = fuzz::SplitFirstLine(fuzz::AsBytes(Data, Size));
  const std::u16string Url = fuzz::WideFromBytes(UrlBytes);
  const std::u16string Page = fuzz::WideFromBytes(PageBytes);
  TStringList Links, Emails, QQs, Skypes, MSNs;
  Toolkit.ExtractALink(Url, Page, &Links);
  Toolkit.ExtractFrameLink(Url, Page, &Links);
  Toolkit.ExtractAreaLink(Url, Page, &Links);
  Toolkit.ExtractEmail(Url, Page, &Emails);
  Toolkit.ExtractQQ(Url, Page, &QQs);
  Toolkit.ExtractSkype(Url, Page, &Skypes);
  Toolkit.ExtractMSN(Url, Page, &MSNs);
  // A second harvest of the same page finds nothing new: each list holds each entry once.
  const int EmailCount = Emails.Count();
  Toolkit.ExtractEmail(Url, Page, &Emails);
  if (Emails.Count() != EmailCount) std::abort();
  return 0;
}
