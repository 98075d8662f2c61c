// Code-page and script conversions on raw bytes: the input as GB and Big5 bytes, and read as UTF-8
// text for the way back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "text/GB2BigUni.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Bytes(fuzz::AsBytes(Data, Size));
  GBToBig5(Bytes);
  Big5ToGB(Bytes);
  const std::u16string Wide = fuzz::WideFromBytes(Bytes);
  for (const int32_t CodePage : {936, 950, 0}) {
    AnsiToWide(Bytes, CodePage);
    WideToAnsi(Wide, CodePage);
  }
  return 0;
}
