// The crawl's progress line at any width: whole fields, the least useful ones dropped first.
#include <gtest/gtest.h>

#include "cli/CrawlProgress.h"

namespace {

TEST(FitProgressFields, DropsTheLeastKeptFieldsFirstAndCutsNone) {
  // The number beside each text is its rank for staying on the line, while the order in the list
  // is the order shown. "8.1/s" has rank 1 and goes first; "fetched 1234 pages" has rank 6 and
  // stays longest.
  const std::vector<TProgressField> Fields = {{"fetched 1234 pages", 6}, {"52 failed", 3}, {"8.1/s", 1},
                                              {"522 addresses", 4}, {"31 contacts", 2}, {"12.3 s", 5}};
  const struct {
    // A line must be shorter than Width, and 0 means no limit. All six texts take 62 characters
    // and five separators 10, so the 72 fit in 73 but not in 72.
    size_t Width;
    const char* Line;
  } Rows[] = {
      {0, "fetched 1234 pages, 52 failed, 8.1/s, 522 addresses, 31 contacts, 12.3 s"},
      {200, "fetched 1234 pages, 52 failed, 8.1/s, 522 addresses, 31 contacts, 12.3 s"},
      {73, "fetched 1234 pages, 52 failed, 8.1/s, 522 addresses, 31 contacts, 12.3 s"},
      {72, "fetched 1234 pages, 52 failed, 522 addresses, 31 contacts, 12.3 s"},
      {53, "fetched 1234 pages, 52 failed, 522 addresses, 12.3 s"},
      {52, "fetched 1234 pages, 522 addresses, 12.3 s"},
      {42, "fetched 1234 pages, 522 addresses, 12.3 s"},
      {41, "fetched 1234 pages, 12.3 s"},
      {30, "fetched 1234 pages, 12.3 s"},
      {20, "fetched 1234 pages"},
      {5, "fetched 1234 pages"},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Width);
    const std::string Line = FitProgressFields(Fields, Row.Width);
    EXPECT_EQ(Line, Row.Line);
    // The last field stays even when it is too long: 18 characters at width 5. Width 0 sets no
    // bound either, so the length is checked only for wider rows.
    if (Row.Width > 20) {
      EXPECT_LT(Line.size(), Row.Width);
    }
  }
}

}  // namespace
