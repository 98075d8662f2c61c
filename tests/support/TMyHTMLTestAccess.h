// Reaches the private parts of TMyHTML from tests and benchmarks (TMyHTML befriends this class).
// Add a member here only when a suite needs it.
#pragma once

#include <string>

#include "web/MyHTMLUnit.h"

class TMyHTMLTestAccess {
public:
  static std::u16string SplitAndJoin(TMyHTML& Html, const std::u16string& Text, const std::u16string& Separator,
                                     const std::u16string& Joiner) {
    return Html.SplitAndJoin(Text, Separator, Joiner);
  }
};
