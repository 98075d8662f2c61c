// Tag attributes and tag stripping: the first line is the attribute name (and the line end that tag
// stripping inserts), the rest the tag or page.
#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"
#include "web/MyHTMLUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static TMyHTML Toolkit;
  const auto [NameBytes, CodeBytes] = fuzz::SplitFirstLine(fuzz::AsBytes(Data, Size));
  const std::u16string Name = fuzz::WideFromBytes(NameBytes);
  const std::u16string Code = fuzz::WideFromBytes(CodeBytes);
  Toolkit.GetHTMLTagItemValue(Code, Name);
  Toolkit.RemoveHtmlTag(Code, Name);
  Toolkit.RemoveHtmlTag(Code, u"\r\n");
  return 0;
}
