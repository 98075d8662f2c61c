#include "platform/CodePage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

#include "scan/WidePath.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define CODE_PAGE_WIDE 1
#include <immintrin.h>
#endif

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf16.h>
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
    case CP_GB18030: return "gb18030";
    default: return nullptr;
  }
}

// ICU's GB18030 leaves the single byte 0x80 without a character; code page 936 and the WHATWG
// Encoding Standard's decoder read it as the euro sign, and so does this. Everything else without a
// mapping becomes U+FFFD, as ICU's own substitution makes it.
void EuroAt0x80(const void*, UConverterToUnicodeArgs* Args, const char* CodeUnits, int32_t Length,
                UConverterCallbackReason Reason, UErrorCode* Status) {
  if (Reason > UCNV_IRREGULAR) return;  // reset, close and clone need nothing
  const UChar Character = Length == 1 && static_cast<unsigned char>(CodeUnits[0]) == 0x80 ? 0x20AC : 0xFFFD;
  *Status = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(Args, &Character, 1, 0, Status);
}

ConverterPtr OpenConverter(const char* Name, bool Fallback = true) {
  UErrorCode Status = U_ZERO_ERROR;
  ConverterPtr Converter(ucnv_open(Name, &Status));
  if (U_FAILURE(Status)) return nullptr;
  ucnv_setFallback(Converter.get(), Fallback);
  Status = U_ZERO_ERROR;
  ucnv_setSubstChars(Converter.get(), "?", 1, &Status);
  if (std::strcmp(Name, "gb18030") == 0) {
    Status = U_ZERO_ERROR;
    ucnv_setToUCallBack(Converter.get(), EuroAt0x80, nullptr, nullptr, nullptr, &Status);
  }
  return Converter;
}

// One converter per code page and thread: opening one costs far more than a short conversion, and a
// converter must not be shared between threads.
UConverter* ConverterFor(int32_t CodePage) {
  thread_local ConverterPtr Gbk, Big5, Gb18030;
  const char* Name = ConverterName(CodePage);
  if (Name == nullptr) return nullptr;
  ConverterPtr& Slot = CodePage == CP_GBK ? Gbk : CodePage == CP_BIG5 ? Big5 : Gb18030;
  if (!Slot) Slot = OpenConverter(Name);
  if (Slot) ucnv_reset(Slot.get());
  return Slot.get();
}

// Both code pages and UTF-8 agree with ASCII on 0x00-0x7F, so an all-ASCII text converts by widening or
// narrowing each unit. Long bodies and request texts are mostly ASCII, and this path skips both the
// converter and the zero-filled worst-case buffer.
// The text is read 32 bytes at a time, as four 64-bit words whose units above 0x7F set a bit of
// HighBits, so that one with non-ASCII near its start (a Chinese page's title) is turned away at once
// while the rest goes without a branch per unit.
template <typename Unit>
bool AllBelow0x80(std::basic_string_view<Unit> Text) {
  static_assert(sizeof(Unit) == 1 || sizeof(Unit) == 2);
  constexpr uint64_t HighBits = sizeof(Unit) == 1 ? 0x8080808080808080u : 0xFF80FF80FF80FF80u;
  const char* const Bytes = reinterpret_cast<const char*>(Text.data());
  const size_t N = Text.size() * sizeof(Unit);
  size_t At = 0;
  for (; At + 32 <= N; At += 32) {
    uint64_t Words[4];
    std::memcpy(Words, Bytes + At, sizeof Words);
    if (((Words[0] | Words[1] | Words[2] | Words[3]) & HighBits) != 0) return false;
  }
  for (Unit C : Text.substr(At / sizeof(Unit)))
    if (static_cast<std::make_unsigned_t<Unit>>(C) >= 0x80) return false;
  return true;
}

// Out becomes Text with each unit widened or narrowed. Written into Out's own buffer: assigning a range
// of another character type would build the whole result in a temporary first, twice the memory of a
// page for a moment.
template <typename Unit, typename OutString>
void CopyUnits(std::basic_string_view<Unit> Text, OutString& Out) {
  Out.resize(Text.size());
  std::copy(Text.begin(), Text.end(), Out.begin());
}

// ICU's streaming converters take at most 2^31 - 1 source bytes and 2^30 - 1 target units in one call,
// and its string functions count in 32 bits.
size_t PieceSize() { return std::clamp<size_t>(ConversionPieceSize, 1, size_t{1} << 28); }

// Converts Source into Out, sized for the worst case (TargetPerSource units per source unit), a piece
// of PieceSize() at a time, each piece's target limited to its worst case plus Slack; Step is ICU's
// ucnv_toUnicode or ucnv_fromUnicode on the converter. The converter keeps what ends one piece half
// way (a lead byte, a lead surrogate) for the next. False, with Out empty, when ICU fails.
template <typename SourceUnit, typename OutString, typename StepFunction>
bool ConvertInPieces(std::basic_string_view<SourceUnit> Source, OutString& Out, size_t TargetPerSource, size_t Slack,
                     StepFunction Step) {
  using TargetUnit = std::remove_reference_t<decltype(Out[0])>;
  Out.resize(Source.size() * TargetPerSource);
  TargetUnit* Target = Out.data();
  const SourceUnit* From = Source.data();
  const SourceUnit* const SourceEnd = From + Source.size();
  do {
    const SourceUnit* PieceEnd = From + std::min<size_t>(static_cast<size_t>(SourceEnd - From), PieceSize());
    TargetUnit* const TargetLimit =
        Target + std::min<size_t>(static_cast<size_t>(Out.data() + Out.size() - Target),
                                  TargetPerSource * static_cast<size_t>(PieceEnd - From) + Slack);
    UErrorCode Status = U_ZERO_ERROR;
    Step(&Target, TargetLimit, &From, PieceEnd, PieceEnd == SourceEnd, &Status);
    if (U_FAILURE(Status) || From != PieceEnd) {
      Out.clear();
      return false;
    }
  } while (From != SourceEnd);
  Out.resize(static_cast<size_t>(Target - Out.data()));
  return true;
}

}  // namespace

size_t ConversionPieceSize = size_t{1} << 28;

bool IsAsciiText(std::string_view Text) { return AllBelow0x80(Text); }
bool IsAsciiText(std::u16string_view Text) { return AllBelow0x80(Text); }

bool CodePageToWide(std::string_view Bytes, int32_t CodePage, std::u16string& Out) {
  Out.clear();
  UConverter* Converter = ConverterFor(CodePage);
  if (Converter == nullptr) return false;
  if (IsAsciiText(Bytes)) {
    CopyUnits(Bytes, Out);
    return true;
  }
  // A double-byte code page never yields more UTF-16 units than it has bytes.
  return ConvertInPieces(Bytes, Out, 1, 4,
                         [Converter](UChar** Target, const UChar* Limit, const char** Source, const char* SourceLimit,
                                     bool Flush, UErrorCode* Status) {
                           ucnv_toUnicode(Converter, Target, Limit, Source, SourceLimit, nullptr, Flush, Status);
                         });
}

bool WideToCodePage(std::u16string_view Text, int32_t CodePage, std::string& Out) {
  Out.clear();
  UConverter* Converter = ConverterFor(CodePage);
  if (Converter == nullptr) return false;
  if (IsAsciiText(Text)) {
    CopyUnits(Text, Out);
    return true;
  }
  // At most two bytes per UTF-16 unit in the double-byte code pages, four in GB18030.
  return ConvertInPieces(Text, Out, CodePage == CP_GB18030 ? 4 : 2, 8,
                         [Converter](char** Target, const char* Limit, const UChar** Source, const UChar* SourceLimit,
                                     bool Flush, UErrorCode* Status) {
                           ucnv_fromUnicode(Converter, Target, Limit, Source, SourceLimit, nullptr, Flush, Status);
                         });
}

namespace {

struct TUnencodableSearch {
  size_t Count = 0;
  UChar32 First = -1;
};

// Counts the characters that the converter has no mapping of its own for and skips them: the search
// wants no output.
void CountUnencodable(const void* Context, UConverterFromUnicodeArgs*, const UChar*, int32_t, UChar32 CodePoint,
                      UConverterCallbackReason Reason, UErrorCode* Status) {
  if (Reason > UCNV_IRREGULAR) return;
  auto* Search = static_cast<TUnencodableSearch*>(const_cast<void*>(Context));
  if (Search->Count++ == 0) Search->First = CodePoint;
  *Status = U_ZERO_ERROR;
}

}  // namespace

TUnencodable FindUnencodable(std::u16string_view Text, int32_t CodePage) {
  TUnencodable Result{0, Text.size()};
  const char* Name = ConverterName(CodePage);
  if (Name == nullptr || IsAsciiText(Text)) return Result;
  const ConverterPtr Converter = OpenConverter(Name, /*Fallback=*/false);
  if (!Converter) return Result;
  TUnencodableSearch Search;
  UErrorCode Status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(Converter.get(), CountUnencodable, &Search, nullptr, nullptr, &Status);
  std::string Scratch;
  if (U_FAILURE(Status) || !ConvertInPieces(Text, Scratch, CodePage == CP_GB18030 ? 4 : 2, 8,
                                            [&Converter](char** Target, const char* Limit, const UChar** Source,
                                                         const UChar* SourceLimit, bool Flush, UErrorCode* Error) {
                                              ucnv_fromUnicode(Converter.get(), Target, Limit, Source, SourceLimit,
                                                               nullptr, Flush, Error);
                                            }))
    return Result;
  Result.Count = Search.Count;
  if (Search.Count > 0) {
    // The first character that failed: its first appearance, as the mappings do not depend on what
    // stands around a character.
    char16_t Units[2];
    int32_t Length = 0;
    U16_APPEND_UNSAFE(Units, Length, Search.First);
    Result.FirstAt = std::min(Text.size(), Text.find(std::u16string_view(Units, static_cast<size_t>(Length))));
  }
  return Result;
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

namespace {

// Decodes the well-formed UTF-8 at the front of Bytes[At, N) into Out from Written on, and stops at the
// end or before the first sequence that is not well-formed (for ICU to judge). Pages are mostly ASCII
// with runs of other scripts between their tags, so ASCII goes 16 bytes a step and the other sequences
// are decoded here: the per-call cost of ICU on every short run of Chinese text came to more than the
// whole scan of the page. Out has room for a unit per byte (UTF-8 never needs more UTF-16 units).
void DecodeWellFormedUtf8(const unsigned char* Bytes, size_t N, char16_t* Out, size_t& At, size_t& Written) {
  // Local cursors, written back once: the byte loads could otherwise alias At and Written.
  const unsigned char* From = Bytes + At;
  const unsigned char* const End = Bytes + N;
  char16_t* To = Out + Written;
  const auto Continues = [](unsigned char B) { return (B & 0xC0) == 0x80; };
  const bool Wide = ActiveWidePath() >= TWidePath::Sse2;
  while (From < End) {
    const unsigned Lead = *From;
    if (Lead < 0x80) {
#ifdef CODE_PAGE_WIDE
      // 16 bytes widened a step; the step that meets a byte above 0x7F keeps the units before it.
      if (Wide) {
        const __m128i Zero = _mm_setzero_si128();
        while (End - From >= 16) {
          const __m128i Block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(From));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(To), _mm_unpacklo_epi8(Block, Zero));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(To + 8), _mm_unpackhi_epi8(Block, Zero));
          const unsigned High = static_cast<unsigned>(_mm_movemask_epi8(Block));
          if (High != 0) {
            const unsigned Ascii = static_cast<unsigned>(__builtin_ctz(High));
            From += Ascii;
            To += Ascii;
            break;
          }
          From += 16;
          To += 16;
        }
        if (From == End || *From >= 0x80) continue;
      }
#else
      (void)Wide;
#endif
      *To++ = *From++;  // not Lead: the wide steps may have moved on
    } else if ((Lead & 0xF0) == 0xE0) {
      // Three bytes (most of the other scripts of the pages): no overlong form (below U+0800), no
      // surrogate.
      if (End - From < 3 || !Continues(From[1]) || !Continues(From[2])) break;
      const unsigned Point = ((Lead & 0x0F) << 12) | ((From[1] & 0x3Fu) << 6) | (From[2] & 0x3Fu);
      if (Point < 0x800 || (Point >= 0xD800 && Point <= 0xDFFF)) break;
      *To++ = static_cast<char16_t>(Point);
      From += 3;
    } else if (Lead >= 0xC2 && Lead <= 0xDF) {
      if (End - From < 2 || !Continues(From[1])) break;
      *To++ = static_cast<char16_t>(((Lead & 0x1F) << 6) | (From[1] & 0x3Fu));
      From += 2;
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
      // Four bytes: no overlong form (below U+10000), nothing past U+10FFFF.
      if (End - From < 4 || !Continues(From[1]) || !Continues(From[2]) || !Continues(From[3])) break;
      const uint32_t Point = ((Lead & 0x07u) << 18) | ((From[1] & 0x3Fu) << 12) | ((From[2] & 0x3Fu) << 6) |
                             (From[3] & 0x3Fu);
      if (Point < 0x10000 || Point > 0x10FFFF) break;
      *To++ = static_cast<char16_t>(0xD7C0 + (Point >> 10));
      *To++ = static_cast<char16_t>(0xDC00 | (Point & 0x3FF));
      From += 4;
    } else {
      break;
    }
  }
  At = static_cast<size_t>(From - Bytes);
  Written = static_cast<size_t>(To - Out);
}

// ICU's decoding of Bytes into Out from Written on, with its substitution character Sub (-1: ill-formed
// input is an error), a piece of PieceSize() at a time. False when ICU fails.
bool DecodeUtf8WithIcu(std::string_view Bytes, std::u16string& Out, size_t& Written, UChar32 Sub) {
  while (!Bytes.empty()) {
    // A piece takes the continuation bytes after its end along, so no sequence is split.
    size_t Count = std::min(Bytes.size(), PieceSize());
    for (int Extra = 0; Extra < 3 && Count < Bytes.size() && (static_cast<unsigned char>(Bytes[Count]) & 0xC0) == 0x80;
         ++Extra)
      ++Count;
    int32_t Length = 0;
    UErrorCode Status = U_ZERO_ERROR;
    // Each ill-formed byte becomes at most one substitute unit.
    u_strFromUTF8WithSub(Out.data() + Written, static_cast<int32_t>(Count), &Length, Bytes.data(),
                         static_cast<int32_t>(Count), Sub, nullptr, &Status);
    if (U_FAILURE(Status) && Status != U_STRING_NOT_TERMINATED_WARNING) return false;
    Written += static_cast<size_t>(Length);
    Bytes.remove_prefix(Count);
  }
  return true;
}

// UTF-8 to UTF-16 with ICU's substitution character Sub: -1 makes ill-formed input an error.
// Well-formed text is decoded here; from a sequence that is not, ICU decodes up to an ASCII byte at
// least MinIcuStretch bytes on. No sequence reaches over an ASCII byte, so decoding resumes there as
// ICU would have gone on, and the stretch keeps ICU's per-call cost small beside its work on a page
// full of bad bytes.
bool Utf8ToWideWith(std::string_view Bytes, std::u16string& Out, UChar32 Sub) {
  constexpr size_t MinIcuStretch = 64;
  // Out is not cleared first: the units it holds are overwritten, so a buffer reused from one call to
  // the next is zero-filled only where it grows.
  Out.resize(Bytes.size());
  const auto* const Data = reinterpret_cast<const unsigned char*>(Bytes.data());
  const size_t N = Bytes.size();
  size_t At = 0, Written = 0;
  for (;;) {
    DecodeWellFormedUtf8(Data, N, Out.data(), At, Written);
    if (At == N) break;
    size_t End = std::min(N, At + MinIcuStretch);
    while (End < N && Data[End] >= 0x80) ++End;
    if (!DecodeUtf8WithIcu(Bytes.substr(At, End - At), Out, Written, Sub)) {
      Out.clear();
      return false;
    }
    At = End;
  }
  Out.resize(Written);
  return true;
}

}  // namespace

bool Utf8ToWideStrict(std::string_view Bytes, std::u16string& Out) { return Utf8ToWideWith(Bytes, Out, -1); }

void Utf8ToWideReplacing(std::string_view Bytes, std::u16string& Out) { Utf8ToWideWith(Bytes, Out, 0xFFFD); }

std::u16string Utf8OrAnsiToWide(std::string_view Bytes) {
  std::u16string Text;
  return Utf8ToWideStrict(Bytes, Text) ? Text : AnsiBytesToWide(Bytes);
}

bool ConverterToWide(std::string_view Bytes, const char* Converter, std::u16string& Out) {
  Out.clear();
  UErrorCode Status = U_ZERO_ERROR;
  const ConverterPtr Open(ucnv_open(Converter, &Status));
  if (U_FAILURE(Status)) return false;
  // Room for one unit per byte, and more as the converter asks for it.
  Out.resize(Bytes.size() + 16);
  UChar* Target = Out.data();
  const char* Source = Bytes.data();
  const char* const SourceEnd = Source + Bytes.size();
  for (;;) {
    const char* PieceEnd = Source + std::min<size_t>(static_cast<size_t>(SourceEnd - Source), PieceSize());
    UChar* const TargetLimit =
        Target + std::min<size_t>(static_cast<size_t>(Out.data() + Out.size() - Target), size_t{1} << 29);
    Status = U_ZERO_ERROR;
    ucnv_toUnicode(Open.get(), &Target, TargetLimit, &Source, PieceEnd, nullptr, PieceEnd == SourceEnd, &Status);
    if (Status == U_BUFFER_OVERFLOW_ERROR) {
      const size_t Used = static_cast<size_t>(Target - Out.data());
      Out.resize(Out.size() * 2);
      Target = Out.data() + Used;
      continue;
    }
    if (U_FAILURE(Status)) {
      Out.clear();
      return false;
    }
    if (Source == SourceEnd) break;
  }
  Out.resize(static_cast<size_t>(Target - Out.data()));
  return true;
}

std::string WideToUtf8(std::u16string_view Text) {
  if (IsAsciiText(Text)) return std::string(Text.begin(), Text.end());
  std::string Bytes(Text.size() * 3, '\0');  // at most three bytes per UTF-16 unit
  size_t Written = 0;
  while (!Text.empty()) {
    // A piece that would end between the two halves of a surrogate pair takes the second along.
    size_t Count = std::min(Text.size(), PieceSize());
    if (Count < Text.size() && U16_IS_LEAD(Text[Count - 1]) && U16_IS_TRAIL(Text[Count])) ++Count;
    int32_t Length = 0;
    UErrorCode Status = U_ZERO_ERROR;
    u_strToUTF8WithSub(Bytes.data() + Written, static_cast<int32_t>(Count * 3), &Length, Text.data(),
                       static_cast<int32_t>(Count), 0xFFFD, nullptr, &Status);
    if (U_FAILURE(Status) && Status != U_STRING_NOT_TERMINATED_WARNING) return std::string();
    Written += static_cast<size_t>(Length);
    Text.remove_prefix(Count);
  }
  Bytes.resize(Written);
  return Bytes;
}
