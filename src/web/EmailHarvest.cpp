// E-mail harvesting: addresses found around every "@" of a page's text, the address test and the edge
// trimmer that the messenger harvesters share.
#include <exception>
#include <string>
#include <string_view>

#include "platform/SysUtils.h"
#include "scan/HarvestText.h"
#include "web/Harvesters.h"
#include "web/MyHTMLUnit.h"

namespace {

// Letters and digits of ASCII and the three characters ".", "_" and "-"; nothing else ("+", "%",
// an apostrophe, a non-ASCII letter) belongs to either side of an address.
bool IsAddressChar(char16_t C) {
  return IsAsciiLetter(C) || IsAsciiDigit(C) || C == u'.' || C == u'_' || C == u'-';
}

// The run of address characters at the end of the trimmed piece ("mail to: a.b" -> "a.b").
std::u16string_view AddressRunAtEnd(std::u16string_view Piece) {
  Piece = TrimView(Piece);
  size_t First = Piece.size();
  while (First > 0 && IsAddressChar(Piece[First - 1])) --First;
  return Piece.substr(First);
}

// The run of address characters at the start of the trimmed piece ("example.com</b>" -> "example.com").
std::u16string_view AddressRunAtStart(std::u16string_view Piece) {
  Piece = TrimView(Piece);
  size_t Last = 0;
  while (Last < Piece.size() && IsAddressChar(Piece[Last])) ++Last;
  return Piece.substr(0, Last);
}

// CheckEmailBox and TrimEmail without copies.
std::u16string_view CheckedAddress(std::u16string_view EmailBox) {
  const std::u16string_view S = TrimView(EmailBox);
  if (S.empty() || S == u"@" || S == u".") return {};
  if (S.find(u'.') == std::u16string_view::npos) return {};
  const size_t At = S.find(u'@');
  if (At == std::u16string_view::npos) return {};
  if (S.front() == u'.' || S.back() == u'.' || S.front() == u'@' || S.back() == u'@') return {};
  if (S.size() < 4 || At + 1 > S.size() - 4) return {};  // fewer than four characters after the "@"
  return S;
}

std::u16string_view EdgeTrimmedAddress(std::u16string_view EmailBox) {
  std::u16string_view S = TrimView(EmailBox);
  while (!S.empty() && !IsAsciiLetter(S.front()) && !IsAsciiDigit(S.front())) S = TrimView(S.substr(1));
  while (!S.empty() && !IsAsciiLetter(S.back())) S = TrimView(S.substr(0, S.size() - 1));
  return S;
}

}  // namespace

std::u16string TMyHTML::GetEmailLeftPart(const std::u16string& Piece) {
  return std::u16string(AddressRunAtEnd(Piece));
}

std::u16string TMyHTML::GetEmailRightPart(const std::u16string& Piece) {
  return std::u16string(AddressRunAtStart(Piece));
}

// The trimmed text when it looks like an address, else the empty text. It must hold a "." and an "@",
// neither at either end, and at least four characters after its first "@". Nothing else is tested:
//   " user@example.com " -> "user@example.com"    "a.b@cdef" -> "a.b@cdef"    "a@b@c.de" passes
//   "a@b.c", ".a@example.com", "a@bcdef", "user@example.com." -> ""
std::u16string TMyHTML::CheckEmailBox(const std::u16string& EmailBox) {
  return std::u16string(CheckedAddress(EmailBox));
}

// Strips from the front everything up to the first ASCII letter or digit, and from the back
// everything after the last ASCII letter (trailing digits go too), trimming as it goes:
//   "__a@example.com--" -> "a@example.com"    "user@example.com2" -> "user@example.com"
//   "...." -> ""    " - a b 1 " -> "a b"
std::u16string TMyHTML::TrimEmail(const std::u16string& EmailBox) {
  return std::u16string(EdgeTrimmedAddress(EmailBox));
}

void TMyHTML::ExtractEmail(const std::u16string& /*CurURL*/, const std::u16string& WebCodeText,
                           TStrings* EmailList) {
  if (EmailList == nullptr) return;
  const TPreparedText Prepared(WebCodeText, HarvestScratch);
  ExtractPreparedEmail(Prepared.Text, EmailList);
}

void ExtractPreparedEmail(std::u16string_view Text, TStrings* EmailList) {
  if (EmailList == nullptr || Text.empty()) return;

  // Pieces: the text cut at every run of "@" and at every lone CR; each boundary counts as an "@".
  static constexpr std::u16string_view At[] = {u"@"};
  const std::vector<std::u16string_view> Pieces = SplitMarkerLines(Text, At, u"");
  std::u16string Candidate, Found;
  for (size_t K = 1; K < Pieces.size(); ++K) {
    try {
      // Full stops closing the right part end the sentence, not the address ("mail a@example.com.").
      std::u16string_view Right = AddressRunAtStart(Pieces[K]);
      while (Right.ends_with(u'.')) Right.remove_suffix(1);
      Candidate.assign(AddressRunAtEnd(Pieces[K - 1]));
      Candidate += u'@';
      Candidate.append(Right);
      // The test comes before the trimming: a candidate beginning with "_" passes and is trimmed.
      Found.assign(EdgeTrimmedAddress(CheckedAddress(Candidate)));
    } catch (const std::exception&) {
      continue;  // this pair yields nothing
    }
    // The target list's own failures are the caller's to see.
    if (!Found.empty() && EmailList->IndexOf(Found) < 0) EmailList->Add(Found);
  }
}
