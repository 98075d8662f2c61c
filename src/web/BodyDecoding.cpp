#include "web/BodyDecoding.h"

#include <string_view>

#include "platform/CodePage.h"
#include "text/SmartLoadUni.h"
#include "scan/HarvestText.h"
#include "scan/TextLines.h"

namespace {

// DecodeResponseBody, with the text prepared for the harvesters when ForHarvest is set.
bool DecodeBody(TStream& Body, std::u16string& Text, bool ForHarvest) {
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
    // Decoded into Text itself: a caller that keeps its Text from one body to the next (the crawl)
    // spares an allocation and a zero fill of a page-sized buffer each time, and the harvesters'
    // preparation only shortens the text, so it happens in place.
    if (Utf8ToWideStrict(Utf8, Text)) {
      if (ForHarvest)
        PrepareHarvestLines(Text);
      else
        Text = JoinLinesCRLF(Text);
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
  return DecodeBody(Body, Text, false);
}

bool DecodeResponseBodyForHarvest(TStream& Body, std::u16string& Prepared) {
  return DecodeBody(Body, Prepared, true);
}
