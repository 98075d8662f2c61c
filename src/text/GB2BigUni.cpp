#include "text/GB2BigUni.h"

#include <memory>
#include <string_view>

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include "platform/CodePage.h"

namespace {

// The text up to its first NUL, as the Windows conversions read a NUL-terminated input.
template <typename Char>
std::basic_string_view<Char> UpToNul(const std::basic_string<Char>& Text) {
  const std::basic_string_view<Char> View(Text);
  return View.substr(0, View.find(Char(0)));
}

// One transliterator per direction and thread: creating one loads rule data and costs milliseconds,
// and an instance must not be used by two threads at once.
icu::Transliterator* ScriptTransliterator(bool ToTraditional) {
  thread_local std::unique_ptr<icu::Transliterator> ToHant, ToHans;
  std::unique_ptr<icu::Transliterator>& Slot = ToTraditional ? ToHant : ToHans;
  if (!Slot) {
    UErrorCode Status = U_ZERO_ERROR;
    Slot.reset(icu::Transliterator::createInstance(ToTraditional ? "Hans-Hant" : "Hant-Hans",
                                                   UTRANS_FORWARD, Status));
    if (U_FAILURE(Status)) Slot.reset();
  }
  return Slot.get();
}

// The locale string mapping between the scripts, on code-page-936 bytes. Like the Windows mapping into
// a buffer of the input's length, the result has exactly the input's length: a longer mapping is cut,
// a shorter one is padded with NUL bytes (which end every later conversion). When the mapping cannot
// run, the input comes back unmapped.
std::string MapScript936(const std::string& Text, bool ToTraditional) {
  std::u16string Wide;
  if (ScriptTransliterator(ToTraditional) == nullptr || !CodePageToWide(Text, CP_GBK, Wide)) return Text;
  std::string Mapped;
  if (!WideToCodePage(MapChineseScript(Wide, ToTraditional), CP_GBK, Mapped)) return Text;
  Mapped.resize(Text.size(), '\0');
  return Mapped;
}

}  // namespace

std::u16string AnsiToWide(const std::string& Bytes, int32_t CodePage) {
  std::u16string Text;
  CodePageToWide(UpToNul(Bytes), CodePage, Text);  // empty on failure
  return Text;
}

std::string WideToAnsi(const std::u16string& Text, int32_t CodePage) {
  std::string Bytes;
  WideToCodePage(UpToNul(Text), CodePage, Bytes);  // empty on failure
  return Bytes;
}

std::string GBToBig5(const std::string& Text) {
  const std::string Traditional936 = MapScript936(Text, true);
  return WideToAnsi(AnsiToWide(Traditional936, CP_GBK), CP_BIG5);
}

std::string Big5ToGB(const std::string& Text) {
  const std::string Gb = WideToAnsi(AnsiToWide(Text, CP_BIG5), CP_GBK);
  return MapScript936(Gb, false);
}

std::u16string MapChineseScript(std::u16string_view Text, bool ToTraditional) {
  icu::Transliterator* Transliterator = ScriptTransliterator(ToTraditional);
  if (Transliterator == nullptr) return std::u16string(Text);
  icu::UnicodeString Unicode(Text.data(), static_cast<int32_t>(Text.size()));
  Transliterator->transliterate(Unicode);
  return std::u16string(Unicode.getBuffer(), static_cast<size_t>(Unicode.length()));
}
