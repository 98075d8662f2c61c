// E-mail address clean-up and check: the whole input is one candidate address.
#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"
#include "web/MyHTMLUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static TMyHTML Toolkit;
  const std::u16string Box = fuzz::WideFromBytes(fuzz::AsBytes(Data, Size));
  Toolkit.CheckEmailBox(Toolkit.TrimEmail(Box));
  Toolkit.CheckEmailBox(Box);
  return 0;
}
