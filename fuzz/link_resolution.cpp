// Link resolution: the first line is the page address, the rest the link as it stood in the page.
#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"
#include "web/MyHTMLUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static TMyHTML Toolkit;
  const auto [PageBytes, LinkBytes] = fuzz::SplitFirstLine(fuzz::AsBytes(Data, Size));
  const std::u16string Page = fuzz::WideFromBytes(PageBytes);
  const std::u16string Link = fuzz::WideFromBytes(LinkBytes);
  Toolkit.CorrectAHREF(Page, Link, true);
  Toolkit.CorrectAHREF(Page, Link, false);
  return 0;
}
