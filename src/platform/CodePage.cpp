#include "platform/CodePage.h"

#include <memory>
#include <type_traits>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

namespace {

struct ConverterCloser {
  void operator()(UConverter* Converter) const { ucnv_close(Converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

const char* ConverterName(int32_t CodePage) {
  switch (CodePage) {
    case CP_GBK: return "windows-936-2000";
    case CP_BIG5: return "windows-950-2000";
    default: return nullptr;
  }
}

ConverterPtr OpenConverter(const char* Name) {
  UErrorCode Status = U_ZERO_ERROR;
  ConverterPtr Converter(ucnv_open(Name, &Status));
  if (U_FAILURE(Status)) return nullptr;
  ucnv_setFallback(Converter.get(), true);
  Status = U_ZERO_ERROR;
  ucnv_setSubstChars(Converter.get(), "?", 1, &Status);
  return Converter;
}

// One converter per code page and thread: opening one costs far more than a short conversion, and a
// converter must not be shared between threads.
UConverter* ConverterFor(int32_t CodePage) {
  thread_local ConverterPtr Gbk, Big5;
  const char* Name = ConverterName(CodePage);
  if (Name == nullptr) return nullptr;
  ConverterPtr& Slot = CodePage == CP_GBK ? Gbk : Big5;
  if (!Slot) Slot = OpenConverter(Name);
  if (Slot) ucnv_reset(Slot.get());
  return Slot.get();
}

// Both code pages and UTF-8 agree with ASCII on 0x00-0x7F, so an all-ASCII text converts by widening or
// narrowing each unit. Long bodies and request texts are mostly ASCII, and this path skips both the
// converter and the zero-filled worst-case buffer.
// The text is read a block at a time, so that one with non-ASCII near its start (a Chinese page's
// title) is turned away at once, while each block still reduces without a branch per unit.
template <typename Unit>
bool AllBelow0x80(std::basic_string_view<Unit> Text) {
  constexpr size_t Block = 64;
  for (size_t At = 0; At < Text.size(); At += Block) {
    unsigned Seen = 0;
    for (Unit C : Text.substr(At, Block)) Seen |= static_cast<unsigned>(static_cast<std::make_unsigned_t<Unit>>(C));
    if (Seen >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool IsAsciiText(std::string_view Text) { return AllBelow0x80(Text); }
bool IsAsciiText(std::u16string_view Text) { return AllBelow0x80(Text); }

bool CodePageToWide(std::string_view Bytes, int32_t CodePage, std::u16string& Out) {
  Out.clear();
  UConverter* Converter = ConverterFor(CodePage);
  if (Converter == nullptr) return false;
  if (IsAsciiText(Bytes)) {
    Out.assign(Bytes.begin(), Bytes.end());
    return true;
  }
  // A double-byte code page never yields more UTF-16 units than it has bytes.
  Out.resize(Bytes.size());
  UErrorCode Status = U_ZERO_ERROR;
  const int32_t Length = ucnv_toUChars(Converter, Out.data(), static_cast<int32_t>(Out.size()), Bytes.data(),
                                       static_cast<int32_t>(Bytes.size()), &Status);
  if (U_FAILURE(Status)) {
    Out.clear();
    return false;
  }
  Out.resize(static_cast<size_t>(Length));
  return true;
}

bool WideToCodePage(std::u16string_view Text, int32_t CodePage, std::string& Out) {
  Out.clear();
  UConverter* Converter = ConverterFor(CodePage);
  if (Converter == nullptr) return false;
  if (IsAsciiText(Text)) {
    Out.assign(Text.begin(), Text.end());
    return true;
  }
  // At most two bytes per UTF-16 unit in these code pages.
  Out.resize(Text.size() * 2);
  UErrorCode Status = U_ZERO_ERROR;
  const int32_t Length = ucnv_fromUChars(Converter, Out.data(), static_cast<int32_t>(Out.size()), Text.data(),
                                         static_cast<int32_t>(Text.size()), &Status);
  if (U_FAILURE(Status) && Status != U_STRING_NOT_TERMINATED_WARNING) {
    Out.clear();
    return false;
  }
  Out.resize(static_cast<size_t>(Length));
  return true;
}

std::u16string AnsiBytesToWide(std::string_view Bytes) {
  std::u16string Text;
  CodePageToWide(Bytes, CP_ANSI, Text);
  return Text;
}

std::string WideToAnsiBytes(std::u16string_view Text) {
  std::string Bytes;
  WideToCodePage(Text, CP_ANSI, Bytes);
  return Bytes;
}

bool Utf8ToWideStrict(std::string_view Bytes, std::u16string& Out) {
  if (IsAsciiText(Bytes)) {
    Out.assign(Bytes.begin(), Bytes.end());
    return true;
  }
  // UTF-8 never needs more UTF-16 units than bytes. Out is not cleared first: the units it holds are
  // overwritten, so a buffer reused from one call to the next is zero-filled only where it grows.
  Out.resize(Bytes.size());
  int32_t Length = 0;
  UErrorCode Status = U_ZERO_ERROR;
  // Substitution character -1: ill-formed input is an error, not replaced.
  u_strFromUTF8WithSub(Out.data(), static_cast<int32_t>(Out.size()), &Length, Bytes.data(),
                       static_cast<int32_t>(Bytes.size()), -1, nullptr, &Status);
  if (U_FAILURE(Status) && Status != U_STRING_NOT_TERMINATED_WARNING) {
    Out.clear();
    return false;
  }
  Out.resize(static_cast<size_t>(Length));
  return true;
}

std::string WideToUtf8(std::u16string_view Text) {
  std::string Bytes;
  if (IsAsciiText(Text)) return std::string(Text.begin(), Text.end());
  Bytes.resize(Text.size() * 3);  // at most three bytes per UTF-16 unit
  int32_t Length = 0;
  UErrorCode Status = U_ZERO_ERROR;
  u_strToUTF8WithSub(Bytes.data(), static_cast<int32_t>(Bytes.size()), &Length, Text.data(),
                     static_cast<int32_t>(Text.size()), 0xFFFD, nullptr, &Status);
  if (U_FAILURE(Status) && Status != U_STRING_NOT_TERMINATED_WARNING) return std::string();
  Bytes.resize(static_cast<size_t>(Length));
  return Bytes;
}
