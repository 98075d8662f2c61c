#include "web/BodyDecoding.h"

#include <string_view>

#include "platform/CodePage.h"
#include "text/SmartLoadUni.h"
#include "web/HarvestText.h"
#include "web/TextLines.h"

namespace {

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
  // The ANSI decoding stands unless the detector finds UTF-8 and the bytes decode as such, so it is
  // made only when it is the answer.
  bool Decoded = true;
  Body.SetPosition(0);
  if (DetectStreamEncoding(Body, false) == deUTF8) {
    std::string_view Utf8(Bytes);
    if (Utf8.substr(0, 3) == "\xEF\xBB\xBF") Utf8.remove_prefix(3);
    if (Utf8ToWideStrict(Utf8, Wide)) {
      if (ForHarvest)
        PrepareHarvestLines(Wide, Text);
      else
        Text = JoinLinesCRLF(Wide);
      return true;
    }
    Decoded = false;
  }
  if (ForHarvest)
    PrepareHarvestText(AnsiBytesToWide(Bytes), Text);
  else
    Text = AnsiBytesToWide(Bytes);
  return Decoded;
}

}  // namespace

bool DecodeResponseBody(TStream& Body, std::u16string& Text) {
  std::u16string Wide;
  return DecodeBody(Body, Text, false, Wide);
}

bool DecodeResponseBodyForHarvest(TStream& Body, std::u16string& Prepared, std::u16string& Scratch) {
  return DecodeBody(Body, Prepared, true, Scratch);
}
