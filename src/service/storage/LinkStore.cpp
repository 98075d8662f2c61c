/*
 * Joins a position's time and code with a dot, and splits such text at its first dot, checking
 * both halves.
 */
#include "service/storage/LinkStore.h"

std::string ListCursorText(const TListPosition& Position) { return std::to_string(Position.Time) + "." + Position.Code; }

std::optional<TListPosition> ParseListCursor(std::string_view Text) {
  const size_t Dot = Text.find('.');
  if (Dot == 0 || Dot == std::string_view::npos || Dot > 19 || Dot + 1 == Text.size() || Text.size() - Dot - 1 > 64)
    return std::nullopt;
  TListPosition Position;
  for (const char C : Text.substr(0, Dot)) {
    if (C < '0' || C > '9') return std::nullopt;
    // Tested before multiplying, since signed overflow is undefined: after 922337203685477580 a 7
    // still fits, an 8 is refused.
    if (Position.Time > (INT64_MAX - (C - '0')) / 10) return std::nullopt;
    Position.Time = Position.Time * 10 + (C - '0');
  }
  // A second dot fails here, as codes hold none.
  for (const char C : Text.substr(Dot + 1))
    if (!((C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '-' || C == '_'))
      return std::nullopt;
  Position.Code = std::string(Text.substr(Dot + 1));
  return Position;
}
