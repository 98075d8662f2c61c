#include "web/download/BodyDecoding.h"

#include <cstdint>
#include <string_view>

#include "platform/CodePage.h"
#include "text/SmartLoadUni.h"
#include "scan/HarvestText.h"
#include "scan/TextLines.h"

namespace {

// A text decoded from a Unicode encoding goes in as the run-time library loads such a text: split
// into lines, ending at its first NUL, every line followed by CR LF. For the harvesters the decoded
// text and Text trade buffers, and the preparation happens in place.
void SetUnicodeLines(std::u16string& Wide, std::u16string& Text, bool ForHarvest) {
  if (ForHarvest) {
    Text.swap(Wide);
    PrepareHarvestLines(Text);
  } else {
    Text = JoinLinesCRLF(Wide);
  }
}

// A text decoded from a code page goes in as it is.
void SetCodePageText(std::u16string_view Wide, std::u16string& Text, bool ForHarvest) {
  if (ForHarvest)
    PrepareHarvestText(Wide, Text);
  else
    Text.assign(Wide);
}

void DecodeAnsi(std::string_view Bytes, std::u16string& Text, bool ForHarvest) {
  SetCodePageText(AnsiBytesToWide(Bytes), Text, ForHarvest);
}

// UTF-16 bytes in the given order to text units; a byte-order mark at the start is skipped, an odd
// last byte dropped.
void Utf16BytesToWide(std::string_view Bytes, bool BigEndian, std::u16string& Wide) {
  const auto Unit = [&Bytes, BigEndian](size_t I) {
    const auto First = static_cast<uint8_t>(Bytes[I]), Second = static_cast<uint8_t>(Bytes[I + 1]);
    return static_cast<char16_t>(BigEndian ? (First << 8 | Second) : (Second << 8 | First));
  };
  const size_t Units = Bytes.size() / 2;
  size_t I = Units > 0 && Unit(0) == u'\uFEFF' ? 1 : 0;
  Wide.resize(Units - I);
  for (size_t K = 0; I < Units; ++I, ++K) Wide[K] = Unit(2 * I);
}

// DecodeResponseBody, with the text prepared for the harvesters when ForHarvest is set. Wide is the
// UTF-8 decoding on its way to Text.
bool DecodeBody(TStream& Body, std::u16string& Text, bool ForHarvest, std::u16string& Wide) {
  // A memory stream (what the downloads receive into) is read in place.
  std::string Copy;
  std::string_view Bytes;
  if (const auto* Memory = dynamic_cast<const TMemoryStream*>(&Body)) {
    Bytes = Memory->Data();
  } else {
    Copy.resize(static_cast<size_t>(Body.Size()));
    Body.SetPosition(0);
    Copy.resize(static_cast<size_t>(Body.Read(Copy.data(), static_cast<int64_t>(Copy.size()))));
    Bytes = Copy;
  }
  Body.SetPosition(0);
  const TDetectedEncoding Detected = DetectStreamEncoding(Body, false);
  switch (Detected) {
    case deUTF8: {
      std::string_view Utf8(Bytes);
      if (Utf8.substr(0, 3) == "\xEF\xBB\xBF") Utf8.remove_prefix(3);
      if (!Utf8ToWideStrict(Utf8, Wide)) {
        // The ANSI decoding stands, and the caller learns that the body was not what it seemed.
        DecodeAnsi(Bytes, Text, ForHarvest);
        return false;
      }
      SetUnicodeLines(Wide, Text, ForHarvest);
      return true;
    }
    case deUTF16LE:
    case deUTF16BE:
      Utf16BytesToWide(Bytes, /*BigEndian=*/Detected == deUTF16BE, Wide);
      SetUnicodeLines(Wide, Text, ForHarvest);
      return true;
    case deBig5:
      if (CodePageToWide(Bytes, CP_BIG5, Wide)) {
        SetCodePageText(Wide, Text, ForHarvest);
        return true;
      }
      break;
    default:
      break;
  }
  DecodeAnsi(Bytes, Text, ForHarvest);
  return true;
}

}  // namespace

bool DecodeResponseBody(TStream& Body, std::u16string& Text) {
  std::u16string Wide;
  return DecodeBody(Body, Text, false, Wide);
}

bool DecodeResponseBodyForHarvest(TStream& Body, std::u16string& Prepared, std::u16string& Scratch) {
  return DecodeBody(Body, Prepared, true, Scratch);
}
