// Text preparation and the marker-line split that the harvesters of the toolkit share (links,
// e-mail addresses, messenger contacts).
//
// A harvester works on the page text with its line breaks removed, then marks every occurrence of its
// keyword by starting a new line there with a marker ("<a " -> CR LF "<A_ ") and examines the lines
// that begin with the marker. The functions here give that result in one pass over the text, without
// building the marked text: the lines come back as views into the prepared text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scan/AsciiCase.h"  // IsAsciiLetter, IsAsciiDigit

// The page text as the link harvesters read it: trimmed (characters up to 0x20 off both ends), then
// every CR LF pair removed, then every remaining LF removed. A lone CR stays. A line break that stands
// inside a tag and outside a quoted attribute value (between the tag's name and an attribute, or
// between two attributes) becomes one blank instead, as a browser reads it; one inside a value is
// removed like any other. A tag runs from a "<" to the next ">" (as the link harvesters cut it), its
// quotes counted from the "<". Empty when the trimmed text is.
//   " a\r\nb\nc\rd " -> "abc\rd"     "\r\r\n\n" -> ""  (trimmed away)     "x\r\r\n\ny" -> "x\ry"
//   "<a\nhref=\"x\ny.html\"\nclass=z>" -> "<a href=\"xy.html\" class=z>"
// The result goes into Prepared; its old content goes, its capacity is reused.
void PrepareHarvestText(std::u16string_view WebCodeText, std::u16string& Prepared);
// PrepareHarvestText(JoinLinesCRLF(Text)) into Prepared, in one pass: as the joined text has a CR LF at
// every line break, that is the lines of Text (TLineWalker) joined without breaks (or with a blank
// inside a tag, as above), trimmed. Prepared's old content goes, its capacity is reused.
void PrepareHarvestLines(std::u16string_view Text, std::u16string& Prepared);
// The same two preparations over a text in place, for a caller that has no more use for the text
// as it was: one page-sized buffer serves both texts.
void PrepareHarvestTextInPlace(std::u16string& Text);
void PrepareHarvestLinesInPlace(std::u16string& Text);

// The prepared text of one harvest. A text without line feeds needs only its trimming, so it is read
// in place (a page that a caller prepared already, as the crawler does, is not copied for every
// harvester); any other is prepared into Scratch, a buffer of the harvesting object that it keeps from
// one harvest to the next, as a fresh allocation of a page-sized text for every harvester costs more
// than the preparation itself. The buffer is taken for this object's life and handed back afterwards,
// so a harvest nested in another (a target list that harvests in its Add) gets a buffer of its own.
// Text refers to WebCodeText or to the buffer: keep WebCodeText and Scratch alive while this object
// lives.
class TPreparedText {
public:
  TPreparedText(std::u16string_view WebCodeText, std::u16string& Scratch);
  ~TPreparedText();
  TPreparedText(const TPreparedText&) = delete;
  TPreparedText& operator=(const TPreparedText&) = delete;

  std::u16string_view Text;

private:
  std::u16string& Scratch;
  std::u16string Buffer;
};

// The lines that a harvester examines, in text order, each without its leading marker.
//
// The text is cut as if every run of one keyword (occurrences found left to right without overlap,
// with nothing between them) were replaced by CR LF + Marker, keyword by keyword in the given order,
// and the result split into lines:
//   - a line ends at CR LF, at a lone CR or at a lone LF; a NUL character ends the whole text;
//   - a line break at the very end adds no empty line.
// A line is examined when it begins with Marker: every line that a keyword run starts, and also a
// line at the start of the text or after a lone CR whose text happens to begin with the marker. With
// an empty Marker every line is examined.
//   keywords {"QQ"}, marker "Q_Q": "xQQ:1QQQQ2\rQQ3"  -> {":1", "2", "3"}
//   keywords {"@"},  marker "":    "a@@b\rc@"         -> {"a", "b", "c"}
//   keywords {"@"},  marker "":    "@b"               -> {"", "b"}
//
// Precondition (true for every keyword table of the toolkit): no keyword contains CR, LF or NUL; a
// keyword occurs neither inside the marker nor across the edge of one; no two keywords can match at
// overlapping places. Then replacing keyword by keyword equals replacing them all in one pass.
std::vector<std::u16string_view> SplitMarkerLines(std::u16string_view Text,
                                                  std::span<const std::u16string_view> Keywords,
                                                  std::u16string_view Marker);
// The same lines handed to Take one at a time, as they are found: a page of millions of tags is not
// held twice, as its text and as its list of lines.
void ForEachMarkerLine(std::u16string_view Text, std::span<const std::u16string_view> Keywords,
                       std::u16string_view Marker, const std::function<void(std::u16string_view)>& Take);

// The keywords and marker of one harvester, for the walk that serves several at once.
struct TMarkerRule {
  std::span<const std::u16string_view> Keywords;
  std::u16string_view Marker;
};

// The lines of ForEachMarkerLine for each of Rules, found in one walk over Text instead of one walk
// per rule: Take(R, Line) gets the lines of Rules[R] one at a time, in the order that
// ForEachMarkerLine(Text, Rules[R].Keywords, Rules[R].Marker) hands them over; the lines of different
// rules come interleaved. Each rule must meet ForEachMarkerLine's precondition; keywords of different
// rules may begin alike or overlap. At most MaxMarkerRules rules.
inline constexpr size_t MaxMarkerRules = 8;
//
// With Breaks AreBlanks a line break ends no line: a line runs from its keyword run to the next run of
// its rule's keywords (or to the end, or a NUL) with the line breaks in it, for a reader to take them
// as blanks (the messenger-contact harvesters read the text as decoded so).
enum class TLineBreaks { EndLines, AreBlanks };
void ForEachMarkerLineOfEach(std::u16string_view Text, std::span<const TMarkerRule> Rules,
                             const std::function<void(size_t, std::u16string_view)>& Take,
                             TLineBreaks Breaks = TLineBreaks::EndLines);

// Replaces the ASCII Spellings, one after the other in the given order, each everywhere in Text by
// Joined with SplitAndJoin; the result equals that of calling SplitAndJoin on the whole text once per
// spelling. Every spelling begins with the same character. Writes the result into Out and answers true
// when a spelling was replaced; answers false, leaving Out alone, when the result is Text itself.
//
// A spelling occurrence consists only of characters that the spellings are made of, and Joined is
// made of such characters too, so the replacements within one maximal run of those characters never
// reach into another run. Only the runs that hold a spelling are handed to SplitAndJoin, which keeps
// this linear in the text. (SplitAndJoin answers Joined for a whole text equal to a spelling ignoring
// letter case; a run cannot differ from a spelling in letter case alone unless the spellings mix
// the cases of one letter, which the toolkit's do not.)
//   {"Q  Q", "Q Q"} -> "QQ": "xQ  Q Q Qy" -> "xQQ Q Qy" -> "xQQQ Qy"
bool JoinSpellings(std::u16string_view Text, std::span<const std::u16string_view> Spellings,
                   std::u16string_view Joined, std::u16string& Out);


// Reads S as a signed 64-bit whole number, accepting exactly: an optional "+" or "-", then either
// decimal digits, or hexadecimal digits (either letter case) after "$", "x", "X", "0x" or "0X".
// Nothing else may stand in S, blanks included. Answers false, with Value 0, for any other text and
// for a value outside the signed 64-bit range.
//   "345" -> 345    "+007" -> 7    "-0x1F" -> -31    "$ff" -> 255    "-9223372036854775808" -> min
//   "", "+", "0x", "$", "1e3", " 5", "5 ", "0b1", "00x1", "9223372036854775808" -> false
bool ReadInt64(std::u16string_view S, int64_t& Value);
