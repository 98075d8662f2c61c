#include "web/BodyDecoding.h"

#include <string_view>

#include "platform/CodePage.h"
#include "text/SmartLoadUni.h"
#include "web/TextLines.h"

bool DecodeResponseBody(TStream& Body, std::u16string& Text) {
  std::string Bytes(static_cast<size_t>(Body.Size()), '\0');
  Body.SetPosition(0);
  Bytes.resize(static_cast<size_t>(Body.Read(Bytes.data(), static_cast<int64_t>(Bytes.size()))));
  // The ANSI decoding stands unless the detector finds UTF-8 and the bytes decode as such, so it is
  // made only when it is the answer.
  Body.SetPosition(0);
  if (DetectStreamEncoding(Body, false) == deUTF8) {
    std::string_view Utf8(Bytes);
    if (Utf8.substr(0, 3) == "\xEF\xBB\xBF") Utf8.remove_prefix(3);
    std::u16string Wide;
    if (Utf8ToWideStrict(Utf8, Wide)) {
      Text = JoinLinesCRLF(Wide);
      return true;
    }
    Text = AnsiBytesToWide(Bytes);
    return false;
  }
  Text = AnsiBytesToWide(Bytes);
  return true;
}
