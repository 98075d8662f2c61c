#include "text/GB2BigUni.h"

#include <cstdint>
#include <memory>
#include <string_view>

#include <unicode/utrans.h>

#include "platform/CodePage.h"
#include "platform/SharedLibrary.h"

namespace {

// The text up to its first NUL, as the Windows conversions read a NUL-terminated input.
template <typename Char>
std::basic_string_view<Char> UpToNul(const std::basic_string<Char>& Text) {
  const std::basic_string_view<Char> View(Text);
  return View.substr(0, View.find(Char(0)));
}

// ICU's transliterators live in libicui18n, which only the script conversions need: it is loaded on
// their first use instead of at every start of every program (platform/SharedLibrary.h says why).
// Its functions carry ICU's version in their names, as the headers rename every call.
#define SCRIPT_ICU_NAME(Function) SCRIPT_ICU_QUOTE(Function)
#define SCRIPT_ICU_QUOTE(Name) #Name

struct TTransliteration {
  decltype(&utrans_openU) Open;
  decltype(&utrans_transUChars) Transliterate;
  decltype(&utrans_close) Close;
};

// The functions, loaded by the first caller. A libicui18n that cannot be loaded (an installation
// without it) throws ESharedLibraryError: the conversions say so rather than pass text through unmapped.
const TTransliteration& Transliteration() {
  static const TTransliteration Functions = [] {
    const TSharedLibrary Library("libicui18n.so." U_ICU_VERSION_SHORT);
    return TTransliteration{Library.Function<decltype(&utrans_openU)>(SCRIPT_ICU_NAME(utrans_openU)),
                            Library.Function<decltype(&utrans_transUChars)>(SCRIPT_ICU_NAME(utrans_transUChars)),
                            Library.Function<decltype(&utrans_close)>(SCRIPT_ICU_NAME(utrans_close))};
  }();
  return Functions;
}

struct TCloseTransliterator {
  void operator()(UTransliterator* Transliterator) const { Transliteration().Close(Transliterator); }
};

// One transliterator per direction and thread: creating one loads rule data and costs milliseconds,
// and an instance must not be used by two threads at once.
UTransliterator* ScriptTransliterator(bool ToTraditional) {
  thread_local std::unique_ptr<UTransliterator, TCloseTransliterator> ToHant, ToHans;
  std::unique_ptr<UTransliterator, TCloseTransliterator>& Slot = ToTraditional ? ToHant : ToHans;
  if (!Slot) {
    const std::u16string_view Id = ToTraditional ? u"Hans-Hant" : u"Hant-Hans";
    UErrorCode Status = U_ZERO_ERROR;
    Slot.reset(Transliteration().Open(Id.data(), static_cast<int32_t>(Id.size()), UTRANS_FORWARD, nullptr, 0, nullptr, &Status));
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
  UTransliterator* Transliterator = ScriptTransliterator(ToTraditional);
  if (Transliterator == nullptr || Text.size() > INT32_MAX / 2) return std::u16string(Text);
  // Transliterated in place, in room for some growth; a text that grows further is done again in the
  // room it asked for.
  const auto Length = static_cast<int32_t>(Text.size());
  std::u16string Mapped;
  for (int32_t Capacity = Length + Length / 4 + 16;;) {
    Mapped.assign(Text);
    Mapped.resize(static_cast<size_t>(Capacity));
    int32_t MappedLength = Length, Limit = Length;
    UErrorCode Status = U_ZERO_ERROR;
    Transliteration().Transliterate(Transliterator, Mapped.data(), &MappedLength, Capacity, 0, &Limit, &Status);
    if (Status == U_BUFFER_OVERFLOW_ERROR && MappedLength > Capacity) {
      Capacity = MappedLength;
      continue;
    }
    if (U_FAILURE(Status)) return std::u16string(Text);
    Mapped.resize(static_cast<size_t>(MappedLength));
    return Mapped;
  }
}
