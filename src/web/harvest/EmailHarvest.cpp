// E-mail harvesting: addresses found around every "@" of a page's text, and the e-mail rules
// (web/harvest/EmailRules.h) that the messenger harvesters share.
#include <exception>
#include <string>
#include <string_view>

#include "platform/SysUtils.h"
#include "scan/HarvestText.h"
#include "web/harvest/EmailRules.h"
#include "web/harvest/PreparedHarvest.h"
#include "web/MyHTMLUnit.h"

std::u16string_view EmailLeftPart(std::u16string_view Piece) {
  Piece = TrimView(Piece);
  size_t First = Piece.size();
  while (First > 0 && IsEmailAddressChar(Piece[First - 1])) --First;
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

std::u16string_view EdgeTrimmedEmail(std::u16string_view EmailBox) {
  std::u16string_view S = TrimView(EmailBox);
  while (!S.empty() && !IsAsciiLetter(S.front()) && !IsAsciiDigit(S.front())) S = TrimView(S.substr(1));
  while (!S.empty() && !IsAsciiLetter(S.back())) S = TrimView(S.substr(0, S.size() - 1));
  return S;
}

std::u16string TMyHTML::GetEmailLeftPart(const std::u16string& Piece) {
  return std::u16string(EmailLeftPart(Piece));
}

std::u16string TMyHTML::GetEmailRightPart(const std::u16string& Piece) {
  return std::u16string(EmailRightPart(Piece));
}

std::u16string TMyHTML::CheckEmailBox(const std::u16string& EmailBox) {
  return std::u16string(CheckedEmailAddress(EmailBox));
}

std::u16string TMyHTML::TrimEmail(const std::u16string& EmailBox) {
  return std::u16string(EdgeTrimmedEmail(EmailBox));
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
      std::u16string_view Right = EmailRightPart(Pieces[K]);
      while (Right.ends_with(u'.')) Right.remove_suffix(1);
      Candidate.assign(EmailLeftPart(Pieces[K - 1]));
      Candidate += u'@';
      Candidate.append(Right);
      // The test comes before the trimming: a candidate beginning with "_" passes and is trimmed.
      Found.assign(EdgeTrimmedEmail(CheckedEmailAddress(Candidate)));
    } catch (const std::exception&) {
      continue;  // this pair yields nothing
    }
    // The target list's own failures are the caller's to see.
    if (!Found.empty() && EmailList->IndexOf(Found) < 0) EmailList->Add(Found);
  }
}
