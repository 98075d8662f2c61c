#include "scan/HarvestText.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "scan/CharFinder.h"
#include "scan/SplitAndJoin.h"
#include "scan/TextLines.h"
#include "scan/Trim.h"

namespace {

const TCharFinder LineFeed{u'\n'};

// The place after the last "<" or ">" of Data[0, Count), or 0 when none stands there. The wide build
// reads eight characters a step from the end back: a line of prose holds neither for its whole length.
size_t AfterLastTagMark(const char16_t* Data, size_t Count) {
  size_t At = Count;
#ifdef SCAN_CHAR_FINDER_WIDE
  if (ActiveWidePath() >= TWidePath::Sse2) {
    const __m128i Open = _mm_set1_epi16(static_cast<short>(u'<'));
    const __m128i Close = _mm_set1_epi16(static_cast<short>(u'>'));
    for (; At >= 8; At -= 8) {
      const __m128i Block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + At - 8));
      const unsigned Mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(Block, Open), _mm_cmpeq_epi16(Block, Close))));
      // The highest bit set is the upper byte of the last lane that holds one.
      if (Mask != 0) return At - 8 + (static_cast<unsigned>(31 - __builtin_clz(Mask)) >> 1) + 1;
    }
  }
#endif
  while (At > 0 && Data[At - 1] != u'<' && Data[At - 1] != u'>') --At;
  return At;
}

// Whether the text read so far ends inside a tag and outside a quoted attribute value: there a line
// break separates a tag's name from an attribute, or two attributes, as a blank does. A tag runs from
// a "<" to the next ">", wherever that stands, as the link harvesters read a tag up to its first ">";
// the quotes of a tag count from its "<" on (a quote never closed keeps the rest of the tag inside a
// value, where a line break is removed as it always was). Read run by run, from each run's end back
// to its last "<" or ">" (a line of markup mostly ends in one), and the quotes of a tag only when a
// run ends inside it, so that each character is looked at once at most.
class TTagState {
public:
  // Inline, with the common case first: most lines of markup end in a tag mark.
  [[gnu::always_inline]] void Read(const char16_t* Data, size_t Count) {
    const bool EndsInMark = Count > 0 && (Data[Count - 1] == u'<' || Data[Count - 1] == u'>');
    size_t At = EndsInMark ? Count : AfterLastTagMark(Data, Count);
    if (At > 0) {
      InTag = Data[At - 1] == u'<';
      Quote = 0;
    }
    if (!InTag) return;
    for (At = Quotes.Find(Data, At, Count); At < Count; At = Quotes.Find(Data, At + 1, Count))
      if (Quote == 0)
        Quote = Data[At];
      else if (Data[At] == Quote)
        Quote = 0;
  }
  bool BetweenAttributes() const { return InTag && Quote == 0; }

private:
  static inline const TCharFinder Quotes{u'"', u'\''};
  bool InTag = false;
  char16_t Quote = 0;  // the quote that opened the value being read, or 0
};

// Hands Keep the runs that Walk(Text, KeepRun) hands KeepRun, and between two runs a blank where the
// line break that parted them stands between the attributes of a tag (TTagState).
template <class TWalk, class TKeep>
void KeptRunsWithTagBreaks(std::u16string_view Text, TWalk&& Walk, TKeep&& Keep) {
  static constexpr char16_t Blank[] = {u' '};
  TTagState State;
  bool First = true;
  Walk(Text, [&](const char16_t* Run, size_t Count) {
    if (!First && State.BetweenAttributes()) Keep(Blank, 1);
    First = false;
    State.Read(Run, Count);
    Keep(Run, Count);
  });
}

// Hands Keep(Data, Count) the runs of WebCodeText that PrepareHarvestText keeps, in order, without the
// blanks between them. Each run ends before the line feed that ends it, so a caller may write the runs
// back over the text they come from.
template <class TKeep>
void RunsOfText(std::u16string_view WebCodeText, TKeep&& Keep) {
  const std::u16string_view Text = TrimView(WebCodeText);
  // Removing the CR LF pairs first and every LF afterwards drops exactly the LFs and the CRs that
  // stand right before an LF of the original text: "\r\r\n\n" keeps only its first CR.
  const char16_t* const Data = Text.data();
  const size_t N = Text.size();
  size_t Start = 0;  // the first character not yet kept
  for (size_t Lf = LineFeed.Find(Data, 0, N); Lf < N; Lf = LineFeed.Find(Data, Lf + 1, N)) {
    const size_t End = (Lf > Start && Data[Lf - 1] == u'\r') ? Lf - 1 : Lf;
    Keep(Data + Start, End - Start);
    Start = Lf + 1;
  }
  Keep(Data + Start, N - Start);
}

// Hands Keep the lines of Text, as PrepareHarvestLines joins them before trimming; each line is handed
// over before the walk reads past it.
template <class TKeep>
void RunsOfLines(std::u16string_view Text, TKeep&& Keep) {
  TLineWalker Walker(Text);
  for (std::u16string_view Line; Walker.NextLine(Line);) Keep(Line.data(), Line.size());
}

// The runs and blanks that PrepareHarvestText and PrepareHarvestLines keep. A blank takes the place of
// a line break of one or two characters, so the in-place forms never write past what they read.
template <class TKeep>
void KeptRunsOfText(std::u16string_view WebCodeText, TKeep&& Keep) {
  KeptRunsWithTagBreaks(WebCodeText, [](std::u16string_view T, auto&& K) { RunsOfText(T, K); }, Keep);
}
template <class TKeep>
void KeptRunsOfLines(std::u16string_view Text, TKeep&& Keep) {
  KeptRunsWithTagBreaks(Text, [](std::u16string_view T, auto&& K) { RunsOfLines(T, K); }, Keep);
}

}  // namespace

void PrepareHarvestText(std::u16string_view WebCodeText, std::u16string& Prepared) {
  Prepared.clear();
  Prepared.reserve(TrimView(WebCodeText).size());
  KeptRunsOfText(WebCodeText, [&Prepared](const char16_t* Run, size_t Count) { Prepared.append(Run, Count); });
}

void PrepareHarvestLines(std::u16string_view Text, std::u16string& Prepared) {
  Prepared.clear();
  Prepared.reserve(Text.size());
  KeptRunsOfLines(Text, [&Prepared](const char16_t* Run, size_t Count) { Prepared.append(Run, Count); });
  // Trimming after the joining leaves what trimming before it leaves: CR and LF are trimmed too.
  TrimInPlace(Prepared);
}

namespace {

// Moves the runs that a walk over Text keeps to its front, and cuts it after them. The runs come in
// order and none lies before the place it moves to, so each moves toward the front over what is read.
template <class TWalk>
void KeepRunsInPlace(std::u16string& Text, TWalk&& Walk) {
  char16_t* Write = Text.data();
  Walk(std::u16string_view(Text), [&Write](const char16_t* Run, size_t Count) {
    std::char_traits<char16_t>::move(Write, Run, Count);
    Write += Count;
  });
  Text.resize(static_cast<size_t>(Write - Text.data()));
}

}  // namespace

void PrepareHarvestTextInPlace(std::u16string& Text) {
  KeepRunsInPlace(Text, [](std::u16string_view View, auto&& Keep) { KeptRunsOfText(View, Keep); });
}

void PrepareHarvestLinesInPlace(std::u16string& Text) {
  KeepRunsInPlace(Text, [](std::u16string_view View, auto&& Keep) { KeptRunsOfLines(View, Keep); });
  TrimInPlace(Text);
}

TPreparedText::TPreparedText(std::u16string_view WebCodeText, std::u16string& AScratch) : Scratch(AScratch) {
  const std::u16string_view Trimmed = TrimView(WebCodeText);
  if (LineFeed.Find(Trimmed.data(), 0, Trimmed.size()) == Trimmed.size()) {
    Text = Trimmed;  // nothing to remove
    return;
  }
  Buffer = std::move(Scratch);
  PrepareHarvestText(WebCodeText, Buffer);
  Text = Buffer;
}

TPreparedText::~TPreparedText() {
  if (Buffer.capacity() > Scratch.capacity()) Scratch = std::move(Buffer);
}

std::vector<std::u16string_view> SplitMarkerLines(std::u16string_view Text,
                                                  std::span<const std::u16string_view> Keywords,
                                                  std::u16string_view Marker) {
  std::vector<std::u16string_view> Examined;
  ForEachMarkerLine(Text, Keywords, Marker, [&Examined](std::u16string_view Line) { Examined.push_back(Line); });
  return Examined;
}

namespace {

// The keywords of all rules of a walk, by their first character: a stop tries only the keywords that
// begin with the character standing there (in markup most stops are a "<" that begins no keyword).
class TKeywordIndex {
public:
  struct TEntry {
    size_t Rule;
    std::u16string_view Keyword;
  };

  explicit TKeywordIndex(std::span<const TMarkerRule> Rules) {
    for (size_t R = 0; R < Rules.size(); ++R)
      for (std::u16string_view Keyword : Rules[R].Keywords)
        if (!Keyword.empty()) Entries.push_back({R, Keyword});
    std::stable_sort(Entries.begin(), Entries.end(),
                     [](const TEntry& A, const TEntry& B) { return A.Keyword[0] < B.Keyword[0]; });
    for (size_t E = Entries.size(); E-- > 0;) {
      const char16_t C = Entries[E].Keyword[0];
      if (C >= AsciiEnd) continue;
      AsciiFrom[C] = static_cast<uint32_t>(E);
      if (AsciiTo[C] == 0) AsciiTo[C] = static_cast<uint32_t>(E + 1);
    }
  }

  // The entries whose keyword begins with C, in the rules' order.
  std::span<const TEntry> StartingWith(char16_t C) const {
    if (C < AsciiEnd) return std::span(Entries).subspan(AsciiFrom[C], AsciiTo[C] - AsciiFrom[C]);
    const auto [From, To] = std::equal_range(Entries.begin(), Entries.end(), TEntry{0, std::u16string_view(&C, 1)},
                                             [](const TEntry& A, const TEntry& B) { return A.Keyword[0] < B.Keyword[0]; });
    return {From, To};
  }

private:
  static constexpr char16_t AsciiEnd = 128;
  std::vector<TEntry> Entries;
  std::array<uint32_t, AsciiEnd> AsciiFrom{}, AsciiTo{};
};

// A walk over Text for Rules, stopping at the line breaks, at NUL (the end of the text) and wherever
// Stops says that a keyword may begin (a walk whose breaks are blanks may leave the breaks out of
// Stops). Each rule keeps its own line: a keyword run of one rule ends only that rule's line, a line
// break ends every rule's.
// Kept out of line: a caller holds a walk for each kind of stops, and with all of them inlined into it
// GCC's optimized build stopped inlining the view's substr and starts_with at every stop.
template <class TStops, class TTake>
[[gnu::noinline]] void WalkMarkerLines(std::u16string_view Text, std::span<const TMarkerRule> Rules,
                                       const TStops& Stops, TTake&& Take, TLineBreaks Breaks) {
  struct TLineState {
    size_t Start = 0;
    size_t Resume = 0;    // where this rule looks for its keywords again, past its last keyword run
    bool Marked = false;  // the line was started by a keyword run (its marker is implied)
  };
  std::array<TLineState, MaxMarkerRules> Lines{};
  const TKeywordIndex Keywords(Rules);
  TBasicLineWalker<TStops> Walker(Text, Stops);

  // Hands over rule R's line [Start, End) when it is examined.
  auto EndLine = [&](size_t R, size_t End) {
    const TLineState& Line = Lines[R];
    const std::u16string_view Body = Text.substr(Line.Start, End - Line.Start);
    const std::u16string_view Marker = Rules[R].Marker;
    if (Line.Marked) Take(R, Body);
    else if (Body.substr(0, Marker.size()) == Marker) Take(R, Body.substr(Marker.size()));
  };

  size_t I = 0;
  while ((I = Walker.NextStop(I)) < Walker.Size()) {
    if (TLineWalker::IsBreak(Text[I])) {
      if (Breaks == TLineBreaks::AreBlanks) {
        ++I;
        continue;
      }
      for (size_t R = 0; R < Rules.size(); ++R) EndLine(R, I);
      I = Walker.AfterBreak(I);
      for (size_t R = 0; R < Rules.size(); ++R) Lines[R] = {I, I, false};
      continue;
    }
    // No keyword reaches over a NUL (the walker has cut the text there), so matching in the rest of the
    // whole text is the same.
    // A rule's keywords never match at one place together, so the first that matches is the one.
    const std::u16string_view Rest = Walker.Rest().substr(I);
    for (const TKeywordIndex::TEntry& Entry : Keywords.StartingWith(Rest[0])) {
      const size_t R = Entry.Rule;
      const std::u16string_view Keyword = Entry.Keyword;
      if (I < Lines[R].Resume || (Keyword.size() > 1 && (Rest.size() < 2 || Rest[1] != Keyword[1])) ||
          !Rest.starts_with(Keyword))
        continue;
      EndLine(R, I);
      size_t After = I + Keyword.size();
      while (Walker.Rest().substr(After).starts_with(Keyword)) After += Keyword.size();  // a run gives one break
      Lines[R] = {After, After, true};
    }
    ++I;
  }
  // The last lines, unless empty: a break at the very end adds no line.
  const size_t N = Walker.Size();
  for (size_t R = 0; R < Rules.size(); ++R) {
    const bool LastLineEmpty = Lines[R].Start == N && (!Lines[R].Marked || Rules[R].Marker.empty());
    if (!LastLineEmpty) EndLine(R, N);
  }
}

// The stops of a walk for Rules as pairs (a keyword's first two characters; a keyword of one
// character, that one), which skip the many places where only a keyword's first character stands.
// False when they do not fit in one TCharFinder.
bool PairStops(std::span<const TMarkerRule> Rules, TCharFinder& Stops) {
  Stops = LineBreakStops();
  for (const TMarkerRule& Rule : Rules)
    for (std::u16string_view Keyword : Rule.Keywords) {
      if (Keyword.size() >= 2) {
        if (Stops.FullOfPairs() && !Stops.Holds(Keyword[0], Keyword[1])) return false;
        Stops.AddPair(Keyword[0], Keyword[1]);
      } else if (!Keyword.empty()) {
        if (Stops.Full() && !Stops.Holds(Keyword[0])) return false;
        Stops.AddTarget(Keyword[0]);
      }
    }
  return true;
}

// The stops as the keywords' first characters, added to the line breaks and NUL, or for a walk whose
// line breaks are blanks (which end no line, so need not stop it) to NUL alone. False when they do not
// fit in one TStops.
template <class TStops>
bool FirstCharacterStops(std::span<const TMarkerRule> Rules, TStops& Stops, TLineBreaks Breaks) {
  Stops = Breaks == TLineBreaks::AreBlanks ? TStops{u'\0'} : TStops{u'\r', u'\n', u'\0'};
  for (const TMarkerRule& Rule : Rules)
    for (std::u16string_view Keyword : Rule.Keywords) {
      if (Keyword.empty()) continue;
      if (Stops.Full() && !Stops.Holds(Keyword[0])) return false;
      Stops.AddTarget(Keyword[0]);
    }
  return true;
}

// The walk with the stops that fit: pairs, else first characters; false, with nothing walked, when
// neither fits in one finder. A walk whose line breaks are blanks first tries a few first characters
// without the breaks (on text of many short lines most stops would be breaks).
template <class TTake>
bool WalkWithStopsThatFit(std::u16string_view Text, std::span<const TMarkerRule> Rules, TTake&& Take,
                          TLineBreaks Breaks = TLineBreaks::EndLines) {
  // Four characters and no pairs: NUL and up to three first characters of keywords, which on text
  // stand rarely (the contact walk's "Q", "S" and "M"), where a step that also sought two pairs
  // would cost about twice as much.
  if (TRareCharFinder Firsts; Breaks == TLineBreaks::AreBlanks && FirstCharacterStops(Rules, Firsts, Breaks)) {
    WalkMarkerLines(Text, Rules, Firsts, Take, Breaks);
    return true;
  }
  if (TCharFinder Pairs; PairStops(Rules, Pairs)) {
    WalkMarkerLines(Text, Rules, Pairs, Take, Breaks);
    return true;
  }
  if (TManyCharFinder Firsts; FirstCharacterStops(Rules, Firsts, Breaks)) {
    WalkMarkerLines(Text, Rules, Firsts, Take, Breaks);
    return true;
  }
  return false;
}

}  // namespace

void ForEachMarkerLine(std::u16string_view Text, std::span<const std::u16string_view> Keywords,
                       std::u16string_view Marker, const std::function<void(std::u16string_view)>& Take) {
  const TMarkerRule Rule[] = {{Keywords, Marker}};
  if (!WalkWithStopsThatFit(Text, Rule, [&Take](size_t, std::u16string_view Line) { Take(Line); }))
    throw std::length_error("ForEachMarkerLine: too many keywords");
}

void ForEachMarkerLineOfEach(std::u16string_view Text, std::span<const TMarkerRule> Rules,
                             const std::function<void(size_t, std::u16string_view)>& Take, TLineBreaks Breaks) {
  if (Rules.size() > MaxMarkerRules) throw std::length_error("ForEachMarkerLineOfEach: too many rules");
  if (WalkWithStopsThatFit(Text, Rules, Take, Breaks)) return;
  // Too many first characters for one finder: a walk for each rule.
  for (size_t R = 0; R < Rules.size(); ++R)
    if (!WalkWithStopsThatFit(Text, Rules.subspan(R, 1), [&Take, R](size_t, std::u16string_view Line) { Take(R, Line); },
                              Breaks))
      throw std::length_error("ForEachMarkerLineOfEach: too many keywords");
}

bool ReadInt64(std::u16string_view S, int64_t& Value) {
  Value = 0;
  bool Negative = false;
  if (!S.empty() && (S[0] == u'+' || S[0] == u'-')) {
    Negative = S[0] == u'-';
    S.remove_prefix(1);
  }
  unsigned Base = 10;
  if (S.starts_with(u"0x") || S.starts_with(u"0X")) {
    Base = 16;
    S.remove_prefix(2);
  } else if (!S.empty() && (S[0] == u'$' || S[0] == u'x' || S[0] == u'X')) {
    Base = 16;
    S.remove_prefix(1);
  }
  if (S.empty()) return false;
  // The magnitude may reach 2^63 only for a negative number.
  const uint64_t Limit = Negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t Magnitude = 0;
  for (const char16_t C : S) {
    unsigned Digit;
    if (C >= u'0' && C <= u'9') Digit = C - u'0';
    else if (Base == 16 && C >= u'a' && C <= u'f') Digit = C - u'a' + 10;
    else if (Base == 16 && C >= u'A' && C <= u'F') Digit = C - u'A' + 10;
    else return false;
    if (Magnitude > (Limit - Digit) / Base) return false;
    Magnitude = Magnitude * Base + Digit;
  }
  Value = Negative ? static_cast<int64_t>(0 - Magnitude) : static_cast<int64_t>(Magnitude);
  return true;
}

bool JoinSpellings(std::u16string_view Text, std::span<const std::u16string_view> Spellings,
                   std::u16string_view Joined, std::u16string& Out) {
  if (Spellings.empty()) return false;
  std::array<bool, 128> InRun{};
  for (std::u16string_view Spelling : Spellings)
    for (char16_t C : Spelling) InRun[C] = true;  // the spellings are ASCII
  for (char16_t C : Joined) InRun[C] = true;
  auto IsRunChar = [&InRun](char16_t C) { return C < 128 && InRun[C]; };
  const char16_t First = Spellings[0][0];  // every spelling begins with the same character
  const std::u16string_view View(Text);

  bool Replaced = false;
  size_t Copied = 0;  // Text before this index is in Out (or nothing was replaced yet)
  size_t P = 0;
  const TCharFinder FirstFinder{First};
  while ((P = FirstFinder.Find(View.data(), P, View.size())) < View.size()) {
    bool Holds = false;
    for (std::u16string_view Spelling : Spellings) Holds = Holds || View.substr(P).starts_with(Spelling);
    if (!Holds) {
      ++P;
      continue;
    }
    size_t Begin = P, End = P;
    while (Begin > Copied && IsRunChar(View[Begin - 1])) --Begin;
    while (End < View.size() && IsRunChar(View[End])) ++End;
    std::u16string Run(View.substr(Begin, End - Begin));
    for (std::u16string_view Spelling : Spellings) Run = SplitAndJoin(Run, Spelling, Joined);
    if (!Replaced) Out.clear();
    Replaced = true;
    Out.append(View.substr(Copied, Begin - Copied));
    Out += Run;
    Copied = End;
    P = End;
  }
  if (!Replaced) return false;
  Out.append(View.substr(Copied));
  return true;
}

