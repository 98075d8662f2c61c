// Messenger contacts: QQ numbers, Skype names and MSN addresses written in a page's text after the
// service's name ("QQ：12345", "Skype: john.doe"), and the contacts that mailto, QQ and Skype links carry.
// The three text harvesters are one walker; a table row says what differs.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/SysUtils.h"
#include "scan/HarvestText.h"
#include "scan/TextSearch.h"
#include "web/harvest/ContactLinks.h"
#include "web/harvest/EmailRules.h"
#include "web/harvest/HarvestLines.h"
#include "web/harvest/PageHarvest.h"
#include "web/harvest/PreparedHarvest.h"

namespace {

struct TContactRule {
  std::u16string_view Keyword;  // the service's name, case-sensitive
  std::u16string_view Marker;   // what a found keyword's line begins with
  // Spellings replaced by the keyword before the search, in this order ("Q Q" -> "QQ").
  std::span<const std::u16string_view> JoinedSpellings;
  bool (*IsContactChar)(char16_t);
  // The entry that a finished contact adds, or the empty text when it adds nothing.
  std::u16string (*Accept)(const std::u16string& Contact);
};

bool IsQQChar(char16_t C) { return IsAsciiDigit(C); }
bool IsSkypeChar(char16_t C) {
  return IsAsciiLetter(C) || IsAsciiDigit(C) || C == u'-' || C == u'_' || C == u'.';
}
bool IsMSNChar(char16_t C) { return IsSkypeChar(C) || C == u'@'; }

// Any run of digits is a QQ number: no length limit, no value test.
std::u16string AcceptQQ(const std::u16string& Contact) { return Contact; }

// A Skype name, edge-trimmed like an address, must begin with a letter and end with a letter or digit.
std::u16string AcceptSkype(const std::u16string& Contact) {
  std::u16string Name(EdgeTrimmedEmail(Contact));
  if (Name.empty() || !IsAsciiLetter(Name.front())) return {};
  if (!IsAsciiLetter(Name.back()) && !IsAsciiDigit(Name.back())) return {};
  return Name;
}

std::u16string AcceptMSN(const std::u16string& Contact) {
  return std::u16string(CheckedEmailAddress(Contact));
}

// Only the capital letter counts; mixtures of blanks and "&nbsp;", or five of either, stay apart.
constexpr std::u16string_view QQSpellings[] = {
    u"Q    Q", u"Q   Q", u"Q  Q", u"Q Q",
    u"Q&nbsp;&nbsp;&nbsp;&nbsp;Q", u"Q&nbsp;&nbsp;&nbsp;Q", u"Q&nbsp;&nbsp;Q", u"Q&nbsp;Q"};

constexpr TContactRule QQRule{u"QQ", u"Q_Q", QQSpellings, IsQQChar, AcceptQQ};
constexpr TContactRule SkypeRule{u"Skype", u"S_K_Y_P_E", {}, IsSkypeChar, AcceptSkype};
constexpr TContactRule MSNRule{u"MSN", u"M_S_N", {}, IsMSNChar, AcceptMSN};

// Blank, comma, full-width comma, tab, semicolon, full-width semicolon; and a line break, which
// separates words as a blank does.
bool IsContactSeparator(char16_t C) {
  return C == u' ' || C == u',' || C == u'\uFF0C' || C == u'\t' || C == u';' || C == u'\uFF1B' || C == u'\r' ||
         C == u'\n';
}

// The text harvester. Each line that a keyword starts (running to the next keyword of the rule: a line
// break ends no line, see TLineBreaks) is read as: an optional colon (":", or "：" when the line holds
// no ":" at all) standing first, then contacts of the rule's characters divided by separators. The
// first character that is neither ends the line's reading. Take gets each accepted contact.
void ReadContactLine(const TContactRule& Rule, std::u16string_view Line, std::u16string& Contact,
                     const std::function<void(const std::u16string&)>& Take) {
  const auto Finish = [&] {
    if (Contact.empty()) return;
    if (const std::u16string Entry = Rule.Accept(Contact); !Entry.empty()) Take(Entry);
    Contact.clear();
  };
  Line = TrimView(Line);
  size_t Colon = Line.find(u':');
  if (Colon == std::u16string_view::npos) Colon = Line.find(u'\uFF1A');
  if (Colon == 0) Line.remove_prefix(1);
  Line = TrimView(Line);  // a tab or a line break reads as a blank: all are separators
  Contact.clear();
  for (const char16_t C : Line) {
    if (Rule.IsContactChar(C)) {
      Contact += C;
      continue;
    }
    Finish();
    if (!IsContactSeparator(C)) break;
  }
  Finish();
}

constexpr TContactKind Kinds[] = {TContactKind::QQ, TContactKind::MSN, TContactKind::Skype};

const TContactRule& RuleOf(TContactKind Kind) {
  switch (Kind) {
    case TContactKind::QQ: return QQRule;
    case TContactKind::Skype: return SkypeRule;
    case TContactKind::MSN: break;
  }
  return MSNRule;
}

TMarkerRule MarkerRuleOf(const TContactRule& Rule) { return {std::span(&Rule.Keyword, 1), Rule.Marker}; }

// The contacts of the kinds that Wanted lets through, in one walk over Text (trimmed), handed to Take as
// found: each kind's in text order. The QQ harvester reads the text with its spellings ("Q Q")
// joined: whether one stands is learnt in the same walk, from one more rule whose keywords are the
// spellings and whose marker, a NUL, begins no line (a NUL ends the text), so that a line of it comes
// only from a spelling; the QQ numbers wait for the walk's end, and when a spelling stood they go and
// QQ walks the joined text on its own.
void FindContactsOf(std::u16string_view Text, const bool (&Wanted)[3],
                    const std::function<void(TContactKind, const std::u16string&)>& Take) {
  Text = TrimView(Text);
  if (Text.empty()) return;
  static constexpr char16_t Nul[] = {u'\0'};
  std::array<TMarkerRule, 4> Rules;
  std::array<TContactKind, 4> KindOf;
  size_t Count = 0;
  for (size_t K = 0; K < 3; ++K)
    if (Wanted[K]) {
      KindOf[Count] = Kinds[K];
      Rules[Count++] = MarkerRuleOf(RuleOf(Kinds[K]));
    }
  if (Count == 0) return;
  const size_t SpellingRule = Count;
  if (Wanted[0]) Rules[Count++] = {QQRule.JoinedSpellings, std::u16string_view(Nul, 1)};
  std::vector<std::u16string> QQNumbers;
  bool SpellingStands = false;
  std::u16string Contact;
  ForEachMarkerLineOfEach(
      Text, std::span(Rules).first(Count),
      [&](size_t R, std::u16string_view Line) {
        if (R == SpellingRule) {
          SpellingStands = true;
          return;
        }
        const TContactKind Kind = KindOf[R];
        ReadContactLine(RuleOf(Kind), Line, Contact, [&](const std::u16string& Entry) {
          if (Kind == TContactKind::QQ)
            QQNumbers.push_back(Entry);
          else
            Take(Kind, Entry);
        });
      },
      TLineBreaks::AreBlanks);
  std::u16string Joined;
  if (SpellingStands && JoinSpellings(Text, QQRule.JoinedSpellings, QQRule.Keyword, Joined)) {
    const TMarkerRule QQOnly[] = {MarkerRuleOf(QQRule)};
    ForEachMarkerLineOfEach(
        Joined, QQOnly,
        [&](size_t, std::u16string_view Line) {
          ReadContactLine(QQRule, Line, Contact, [&](const std::u16string& Entry) { Take(TContactKind::QQ, Entry); });
        },
        TLineBreaks::AreBlanks);
    return;
  }
  for (const std::u16string& Number : QQNumbers) Take(TContactKind::QQ, Number);
}

}  // namespace

void FindContacts(std::u16string_view Text, bool QQ, bool MSN, bool Skype,
                  const std::function<void(TContactKind, const std::u16string&)>& Take) {
  const bool Wanted[3] = {QQ, MSN, Skype};
  FindContactsOf(Text, Wanted, Take);
}

void ExtractContacts(TContactKind Kind, const std::u16string& WebCodeText, TStrings* List) {
  if (List == nullptr) return;
  const bool Wanted[3] = {Kind == TContactKind::QQ, Kind == TContactKind::MSN, Kind == TContactKind::Skype};
  FindContactsOf(WebCodeText, Wanted, [List](TContactKind, const std::u16string& Entry) {
    if (List->IndexOf(Entry) < 0) List->Add(Entry);
  });
}

bool HarvestMailtoLink(const std::u16string& Link, TStrings* List) {
  std::u16string_view S = TrimView(Link);
  const size_t Mailto = S.find(u"mailto");
  if (S.empty() || Mailto == npos) return false;
  S.remove_prefix(Mailto + 6);
  if (const size_t Colon = S.find(u':'); Colon != npos) S.remove_prefix(Colon + 1);
  S = TrimView(S);
  const size_t At = S.find(u'@');
  if (At != npos && At >= 1 && At + 1 < S.size() && List != nullptr) {
    const std::u16string Address(S);
    if (List->IndexOf(Address) < 0) List->Add(Address);
  }
  return true;
}

bool HarvestQQLink(const std::u16string& Link, TStrings* List) {
  const std::u16string_view S = TrimView(Link);
  if (S.empty()) return false;
  const std::u16string Lower = LowerCase(S);  // for the searches; positions are the same in S
  if (Lower.find(u"tencent:") == npos && Lower.find(u"qq.com") == npos) return false;
  const size_t Uin = Lower.find(u"uin");
  if (Uin == npos) return true;
  std::u16string_view Value = TrimView(S.substr(Uin + 3));
  if (Value.empty() || Value[0] != u'=') return true;
  Value = TrimView(Value.substr(1));
  if (const size_t Amp = Value.find(u'&'); Amp != npos) Value = TrimView(Value.substr(0, Amp));
  if (Value.empty()) return true;
  int64_t Number = 0;
  if (ReadInt64(Value, Number) && Number != 0 && List != nullptr) {
    const std::u16string Entry(Value);
    if (List->IndexOf(Entry) < 0) List->Add(Entry);
  }
  return true;
}

bool HarvestSkypeLink(const std::u16string& Link, TStrings* List) {
  std::u16string_view S = TrimView(Link);
  if (S.empty()) return false;
  if (const size_t Skype = S.find(u"skype"); Skype != npos) S.remove_prefix(Skype + 5);
  else if (const size_t CallTo = S.find(u"callto"); CallTo != npos) S.remove_prefix(CallTo + 6);
  else return false;
  if (const size_t Colon = S.find(u':'); Colon != npos) S.remove_prefix(Colon + 1);
  if (const size_t Query = S.find(u'?'); Query != npos) S = S.substr(0, Query);
  S = TrimView(S);
  if (!S.empty() && List != nullptr) {
    const std::u16string Name(S);
    if (List->IndexOf(Name) < 0) List->Add(Name);
  }
  return true;
}
