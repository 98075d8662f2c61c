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

// Blank, comma, full-width comma, tab, semicolon, full-width semicolon.
bool IsContactSeparator(char16_t C) {
  return C == u' ' || C == u',' || C == u'\uFF0C' || C == u'\t' || C == u';' || C == u'\uFF1B';
}

// Hands the entry that a finished contact gives, if any, to Take.
template <class TTake>
void AddContact(const TContactRule& Rule, const std::u16string& Contact, TTake& Take) {
  if (Contact.empty()) return;
  const std::u16string Entry = Rule.Accept(Contact);
  if (!Entry.empty()) Take(Entry);
}

// A Take that adds an entry to List when it is new there.
auto AddingTo(TStrings& List) {
  return [&List](const std::u16string& Entry) {
    if (List.IndexOf(Entry) < 0) List.Add(Entry);
  };
}

// The text harvester. Each line that a keyword starts is read as: an optional colon (":", or "："
// when the line holds no ":" at all) standing first, then contacts of the rule's characters divided
// by separators. The first character that is neither ends the line's reading. ForEachLine hands its
// argument the rule's marker lines (ForEachMarkerLine) of the text with the spellings joined; Take gets
// each entry found, in order.
template <class TForEachLine, class TTake>
void HarvestContactLines(const TContactRule& Rule, TForEachLine&& ForEachLine, TTake&& Take) {
  std::u16string Contact;
  ForEachLine([&](std::u16string_view Line) {
    Line = TrimView(Line);
    size_t Colon = Line.find(u':');
    if (Colon == std::u16string_view::npos) Colon = Line.find(u'\uFF1A');
    if (Colon == 0) Line.remove_prefix(1);
    Line = TrimView(Line);  // a tab reads as a blank: both are separators
    Contact.clear();
    for (const char16_t C : Line) {
      if (Rule.IsContactChar(C)) {
        Contact += C;
        continue;
      }
      AddContact(Rule, Contact, Take);
      Contact.clear();
      if (!IsContactSeparator(C)) break;
    }
    AddContact(Rule, Contact, Take);
  });
}

void HarvestContacts(const TContactRule& Rule, std::u16string_view Text, TStrings* List) {
  if (List == nullptr || Text.empty()) return;
  // The prepared text is read as it is unless spellings were joined in it.
  std::u16string Joined;
  if (JoinSpellings(Text, Rule.JoinedSpellings, Rule.Keyword, Joined)) Text = Joined;
  const std::u16string_view Keywords[] = {Rule.Keyword};
  HarvestContactLines(
      Rule,
      [&](const std::function<void(std::u16string_view)>& Take) { ForEachMarkerLine(Text, Keywords, Rule.Marker, Take); },
      AddingTo(*List));
}

const TContactRule& RuleOf(TContactKind Kind) {
  switch (Kind) {
    case TContactKind::QQ: return QQRule;
    case TContactKind::Skype: return SkypeRule;
    case TContactKind::MSN: break;
  }
  return MSNRule;
}

}  // namespace

TMarkerRule ContactMarkerRule(TContactKind Kind) {
  const TContactRule& Rule = RuleOf(Kind);
  return {std::span(&Rule.Keyword, 1), Rule.Marker};
}

std::span<const std::u16string_view> ContactSpellings(TContactKind Kind) { return RuleOf(Kind).JoinedSpellings; }

bool JoinContactSpellings(TContactKind Kind, std::u16string_view Text, std::u16string& Joined) {
  const TContactRule& Rule = RuleOf(Kind);
  return JoinSpellings(Text, Rule.JoinedSpellings, Rule.Keyword, Joined);
}

void ExtractPreparedContacts(TContactKind Kind, const THarvestLines& Lines, TStrings* List) {
  if (List == nullptr) return;
  FindPreparedContacts(Kind, Lines, AddingTo(*List));
}

void FindPreparedContacts(TContactKind Kind, const THarvestLines& Lines,
                          const std::function<void(const std::u16string&)>& Take) {
  HarvestContactLines(
      RuleOf(Kind), [&](const std::function<void(std::u16string_view)>& Line) { Lines.ForEach(Kind, Line); }, Take);
}

void ExtractContacts(TContactKind Kind, const std::u16string& WebCodeText, std::u16string& Scratch, TStrings* List) {
  if (List == nullptr) return;
  const TPreparedText Prepared(WebCodeText, Scratch);
  HarvestContacts(RuleOf(Kind), Prepared.Text, List);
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
