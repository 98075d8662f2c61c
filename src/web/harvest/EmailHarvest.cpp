// E-mail harvesting: addresses found around every "@" of a page's text, and the e-mail rules
// (web/harvest/EmailRules.h) that the messenger harvesters share.
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "platform/SysUtils.h"
#include "scan/CharFinder.h"
#include "scan/HarvestText.h"
#include "web/harvest/EmailRules.h"
#include "web/harvest/PreparedHarvest.h"

std::u16string_view EmailLeftPart(std::u16string_view Piece) {
  Piece = TrimView(Piece);
  size_t First = Piece.size();
  while (First > 0 && IsEmailLeftPartChar(Piece[First - 1])) --First;
  return Piece.substr(First);
}

std::u16string_view EmailRightPart(std::u16string_view Piece) {
  Piece = TrimView(Piece);
  size_t Last = 0;
  while (Last < Piece.size() && IsEmailAddressChar(Piece[Last])) ++Last;
  return Piece.substr(0, Last);
}

std::u16string_view CheckedEmailAddress(std::u16string_view EmailBox) {
  const std::u16string_view S = TrimView(EmailBox);
  if (S.empty() || S == u"@" || S == u".") return {};
  if (S.find(u'.') == std::u16string_view::npos) return {};
  const size_t At = S.find(u'@');
  if (At == std::u16string_view::npos) return {};
  if (S.front() == u'.' || S.back() == u'.' || S.front() == u'@' || S.back() == u'@') return {};
  if (S.size() < 4 || At + 1 > S.size() - 4) return {};  // fewer than four characters after the "@"
  return S;
}

std::u16string_view EdgeTrimmedEmail(std::u16string_view EmailBox, bool KeepLeadingUnderscore) {
  std::u16string_view S = TrimView(EmailBox);
  const auto Keeps = [KeepLeadingUnderscore](char16_t C) {
    return IsAsciiLetter(C) || IsAsciiDigit(C) || (KeepLeadingUnderscore && C == u'_');
  };
  while (!S.empty() && !Keeps(S.front())) S = TrimView(S.substr(1));
  while (!S.empty() && !IsAsciiLetter(S.back())) S = TrimView(S.substr(0, S.size() - 1));
  return S;
}

namespace {

// "@" and NUL, the characters where the e-mail harvest's pieces end.
const TCharFinder& PieceEnds() {
  static const TCharFinder Ends{u'@', u'\0'};
  return Ends;
}

// The pieces of Text (up to its first NUL) between the runs of "@": "a@@b@c" -> "a", "b", "c".
std::vector<std::u16string_view> PiecesBetweenAts(std::u16string_view Text) {
  std::vector<std::u16string_view> Pieces;
  const char16_t* const Data = Text.data();
  const size_t N = Text.size();
  size_t Start = 0;
  for (size_t At = PieceEnds().Find(Data, 0, N); At < N; At = PieceEnds().Find(Data, At, N)) {
    Pieces.push_back(Text.substr(Start, At - Start));
    if (Data[At] == u'\0') return Pieces;
    while (At < N && Data[At] == u'@') ++At;
    Start = At;
  }
  Pieces.push_back(Text.substr(Start));
  return Pieces;
}

// Whether Address holds an "@" and a "." after it.
bool HasDomainDot(std::u16string_view Address) {
  const size_t At = Address.find(u'@');
  return At != std::u16string_view::npos && Address.find(u'.', At) != std::u16string_view::npos;
}

}  // namespace

void ExtractPreparedEmail(std::u16string_view Text, TStrings* EmailList) {
  if (EmailList == nullptr) return;
  // The target list's own failures are the caller's to see.
  FindPreparedEmails(Text, [EmailList](const std::u16string& Found) {
    if (EmailList->IndexOf(Found) < 0) EmailList->Add(Found);
  });
}

void FindPreparedEmails(std::u16string_view Text, const std::function<void(const std::u16string&)>& Take) {
  Text = TrimView(Text);
  if (Text.empty()) return;

  // Pieces: the text cut at every run of "@"; each boundary counts as an "@". Line breaks stay in
  // the pieces, where they end the parts of an address as a blank does.
  const std::vector<std::u16string_view> Pieces = PiecesBetweenAts(Text);
  std::u16string Candidate, Found;
  for (size_t K = 1; K < Pieces.size(); ++K) {
    try {
      // Full stops closing the right part end the sentence, not the address ("mail a@example.com.").
      std::u16string_view Right = EmailRightPart(Pieces[K]);
      while (Right.ends_with(u'.')) Right.remove_suffix(1);
      // No host name begins with "." or "-".
      if (Right.starts_with(u'.') || Right.starts_with(u'-')) continue;
      Candidate.assign(EmailLeftPart(Pieces[K - 1]));
      Candidate += u'@';
      Candidate.append(Right);
      // The test comes before the trimming, which keeps a leading "_" ("_info@example.com"); what the
      // trimming leaves must still be an address with a host name ("email@127.0.0.1" leaves "email").
      Found.assign(EdgeTrimmedEmail(CheckedEmailAddress(Candidate), /*KeepLeadingUnderscore=*/true));
      if (!HasDomainDot(Found)) Found.clear();
    } catch (const std::exception&) {
      continue;  // this pair yields nothing
    }
    if (!Found.empty()) Take(Found);
  }
}
