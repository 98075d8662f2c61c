// Case-sensitive, leftmost search for a pattern that the caller chooses (a separator, an attribute
// name). The library's find() compares the pattern at every place where its first character occurs,
// which costs text length times pattern length on unlucky input ("aaaa...b" in a megabyte of "a").
// TTextFinder keeps such searches linear: short patterns use find(), long ones a Knuth-Morris-Pratt
// table built once per pattern.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// "Not found", the answer of every search over text in the project (std::u16string_view::npos).
inline constexpr size_t npos = std::u16string_view::npos;

class TTextFinder {
public:
  // Patterns up to this length use find(): its worst case is then a small constant times the text.
  static constexpr size_t ShortPattern = 8;

  explicit TTextFinder(std::u16string_view APattern) : Pattern(APattern) {
    if (Pattern.size() <= ShortPattern) return;
    // Failure[i]: length of the longest proper border of Pattern[0..i].
    Failure.assign(Pattern.size(), 0);
    size_t Border = 0;
    for (size_t I = 1; I < Pattern.size(); ++I) {
      while (Border > 0 && Pattern[I] != Pattern[Border]) Border = Failure[Border - 1];
      if (Pattern[I] == Pattern[Border]) ++Border;
      Failure[I] = Border;
    }
  }

  // Position of the leftmost occurrence of the pattern in Text at or after From, or npos. An empty
  // pattern occurs nowhere.
  size_t Find(std::u16string_view Text, size_t From = 0) const {
    if (Pattern.empty() || From >= Text.size()) return npos;
    if (Failure.empty()) return Text.find(Pattern, From);
    size_t Matched = 0;
    for (size_t I = From; I < Text.size(); ++I) {
      while (Matched > 0 && Text[I] != Pattern[Matched]) Matched = Failure[Matched - 1];
      if (Text[I] == Pattern[Matched] && ++Matched == Pattern.size()) return I + 1 - Pattern.size();
    }
    return npos;
  }

  size_t Size() const { return Pattern.size(); }

private:
  std::u16string_view Pattern;  // the caller keeps the pattern alive
  std::vector<size_t> Failure;
};
