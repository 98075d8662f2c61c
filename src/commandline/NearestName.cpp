/*
 * Measures a word against each candidate by edit distance, using one table row, and returns the
 * closest within a limit.
 */
#include "commandline/NearestName.h"

#include <algorithm>
#include <cstdint>

size_t EditDistance(std::string_view A, std::string_view B) {
  std::vector<size_t> Row(B.size() + 1);
  for (size_t J = 0; J <= B.size(); ++J) Row[J] = J;
  for (size_t I = 1; I <= A.size(); ++I) {
    size_t Diagonal = Row[0];
    Row[0] = I;
    for (size_t J = 1; J <= B.size(); ++J) {
      // The value from A's previous letter, saved before the overwrite because the next column
      // needs it as its diagonal.
      const size_t Above = Row[J];
      Row[J] = std::min({Row[J] + 1, Row[J - 1] + 1, Diagonal + (A[I - 1] == B[J - 1] ? 0 : 1)});
      Diagonal = Above;
    }
  }
  return Row[B.size()];
}

std::string NearestName(std::string_view Word, const std::vector<std::string>& Candidates) {
  std::string Nearest;
  size_t Best = SIZE_MAX;
  // The limit rounds down: for two-letter names it is 0, so only an exact match passes.
  for (const std::string& Candidate : Candidates)
    if (const size_t Distance = EditDistance(Word, Candidate);
        Distance < Best && Distance <= std::max(Word.size(), Candidate.size()) / 3) {
      Best = Distance;
      Nearest = Candidate;
    }
  return Nearest;
}
