#include "web/download/BodyDecoding.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <string_view>

#include "platform/CodePage.h"
#include "scan/HarvestText.h"
#include "scan/TextLines.h"
#include "text/SmartLoadUni.h"
#include "web/download/DeclaredCharset.h"

namespace {

// A text decoded from a Unicode encoding goes in as the run-time library loads such a text: split
// into lines, ending at its first NUL, every line followed by CR LF. A text decoded from a code page
// goes in as it is.
constexpr THarvestPreparation UnicodeLines = THarvestPreparation::Lines;
constexpr THarvestPreparation CodePageText = THarvestPreparation::Text;

// GB text, and what the detector cannot attribute, is read as GB18030: it holds all of code page 936
// and gives the four-byte sequences of the characters beyond it their characters.
THarvestPreparation DecodeAnsi(std::string_view Bytes, std::u16string& Wide) {
  CodePageToWide(Bytes, CP_GB18030, Wide);
  return CodePageText;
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

std::string_view WithoutUtf8Mark(std::string_view Bytes) {
  return Bytes.substr(0, 3) == "\xEF\xBB\xBF" ? Bytes.substr(3) : Bytes;
}

// The encoding that a byte-order mark, the reply's Content-Type or a meta tag names.
std::optional<TCharset> MarkedOrDeclared(std::string_view Bytes, std::string_view ContentType) {
  switch (MarkedEncoding(Bytes)) {
    case deUTF8: return TCharset{TCharsetKind::Utf8};
    case deUTF16LE: return TCharset{TCharsetKind::Utf16LE};
    case deUTF16BE: return TCharset{TCharsetKind::Utf16BE};
    default: break;
  }
  if (const std::string_view Label = ContentTypeCharset(ContentType); !Label.empty())
    if (const std::optional<TCharset> Charset = CharsetOfLabel(Label)) return Charset;
  if (const std::string_view Label = MetaCharset(Bytes.substr(0, MetaPrescanBytes)); !Label.empty()) {
    std::optional<TCharset> Charset = CharsetOfLabel(Label);
    if (Charset && (Charset->Kind == TCharsetKind::Utf16LE || Charset->Kind == TCharsetKind::Utf16BE))
      Charset = TCharset{TCharsetKind::Utf8};
    return Charset;
  }
  return std::nullopt;
}

// Bytes in the marked or declared Charset.
THarvestPreparation DecodeDeclared(std::string_view Bytes, const TCharset& Charset, std::u16string& Wide) {
  switch (Charset.Kind) {
    case TCharsetKind::Utf8:
      Utf8ToWideReplacing(WithoutUtf8Mark(Bytes), Wide);
      return UnicodeLines;
    case TCharsetKind::Utf16LE:
    case TCharsetKind::Utf16BE:
      Utf16BytesToWide(Bytes, /*BigEndian=*/Charset.Kind == TCharsetKind::Utf16BE, Wide);
      return UnicodeLines;
    case TCharsetKind::Big5:
      if (!CodePageToWide(Bytes, CP_BIG5, Wide)) break;
      return CodePageText;
    case TCharsetKind::Converter:
      if (!ConverterToWide(Bytes, Charset.Converter, Wide)) break;
      return CodePageText;
  }
  return DecodeAnsi(Bytes, Wide);
}

// The body decoded into Wide; How says what its lines become. False when the strict UTF-8 decoding
// failed.
bool DecodeBody(TStream& Body, std::string_view ContentType, std::u16string& Wide, THarvestPreparation& How) {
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
  if (const std::optional<TCharset> Charset = MarkedOrDeclared(Bytes, ContentType)) {
    How = DecodeDeclared(Bytes, *Charset, Wide);
    return true;
  }
  const TDetectedEncoding Detected = DetectBodyEncoding(Bytes, false);
  switch (Detected) {
    case deUTF8:
      if (!Utf8ToWideStrict(WithoutUtf8Mark(Bytes), Wide)) {
        // The ANSI decoding stands, and the caller learns that the body was not what it seemed.
        How = DecodeAnsi(Bytes, Wide);
        return false;
      }
      How = UnicodeLines;
      return true;
    case deUTF16LE:
    case deUTF16BE:
      Utf16BytesToWide(Bytes, /*BigEndian=*/Detected == deUTF16BE, Wide);
      How = UnicodeLines;
      return true;
    case deBig5:
      if (CodePageToWide(Bytes, CP_BIG5, Wide)) {
        How = CodePageText;
        return true;
      }
      break;
    default:
      break;
  }
  How = DecodeAnsi(Bytes, Wide);
  return true;
}

}  // namespace

bool DecodeResponseBody(TStream& Body, std::u16string& Text, std::string_view ContentType) {
  std::u16string Wide;
  THarvestPreparation How;
  const bool Ok = DecodeBody(Body, ContentType, Wide, How);
  if (How == UnicodeLines)
    Text = JoinLinesCRLF(Wide);
  else
    Text = std::move(Wide);
  return Ok;
}

bool DecodeResponseBodyForHarvest(TStream& Body, std::string_view ContentType, std::u16string& Decoded,
                                  THarvestPreparation& How) {
  return DecodeBody(Body, ContentType, Decoded, How);
}

void PrepareDecodedForHarvest(std::u16string& Text, THarvestPreparation How) {
  if (How == UnicodeLines)
    PrepareHarvestLinesInPlace(Text);
  else
    PrepareHarvestTextInPlace(Text);
}
