// The record writer on hostile values: cells that a spreadsheet would run as formulas, and control
// characters that would drive a terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/Records.h"

namespace {

// What the writer puts out for one record of kind "link" found on FoundOn.
std::string Written(TRecordFormat Format, std::u16string_view Value, std::u16string_view FoundOn = u"") {
  std::FILE* File = std::tmpfile();
  {
    TRecordWriter Writer(File, Format, {"link"});
    Writer.Write("link", Value, FoundOn);
    EXPECT_TRUE(Writer.Finish());
  }
  std::rewind(File);
  std::string Text;
  for (int C; (C = std::fgetc(File)) != EOF;) Text.push_back(static_cast<char>(C));
  std::fclose(File);
  return Text;
}

TEST(RecordWriter, CsvCellsThatWouldBeFormulasAreText) {
  struct Row {
    std::u16string Value;
    std::string Cell;
  };
  const Row Rows[] = {
      {u"=2*21", "\"'=2*21\""},
      {u"+2*21", "\"'+2*21\""},
      {u"-2+3", "\"'-2+3\""},
      {u"@SUM(1+1)*cmd|' /C calc'!A0", "\"'@SUM(1+1)*cmd|' /C calc'!A0\""},
      {u"\t=1", "\"'\\x09=1\""},
      {u"\r=1", "\"'\\x0d=1\""},
      {u"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {u"http://h/a=b", "http://h/a=b"},     // only the first character counts
      {u"a,b", "\"a,b\""},                    // plain quoting unchanged
      {u"", ""},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Cell);
    EXPECT_EQ(Written(TRecordFormat::Csv, R.Value), "kind,value,found_on\nlink," + R.Cell + ",\n");
    EXPECT_EQ(Written(TRecordFormat::Csv, u"v", R.Value), "kind,value,found_on\nlink,v," + R.Cell + "\n");
  }
}

TEST(RecordWriter, ControlCharactersAreEscapedInTextAndCsvButNotInJson) {
  // Clear screen, a window title (OSC 0 ended by BEL), a link (OSC 8), the clipboard (OSC 52), a C1 CSI,
  // a line break that would forge a record, DEL.
  const std::u16string Value = u"http://h/\x1b[2J\x1b]0;pwned\a\x1b]8;;http://e/\x1b\\\x1b]52;c;eA==\a\u009b2J\n\x7f";
  const std::string Escaped =
      "http://h/\\x1b[2J\\x1b]0;pwned\\x07\\x1b]8;;http://e/\\x1b\\\\x1b]52;c;eA==\\x07\\u009b2J\\x0a\\x7f";
  EXPECT_EQ(Written(TRecordFormat::Text, Value), "# link\n" + Escaped + "\n");
  EXPECT_EQ(Written(TRecordFormat::Csv, Value), "kind,value,found_on\nlink," + Escaped + ",\n");
  EXPECT_EQ(Written(TRecordFormat::Jsonl, Value),
            "{\"kind\":\"link\",\"value\":\"http://h/\\u001b[2J\\u001b]0;pwned\\u0007\\u001b]8;;http://e/\\u001b\\\\"
            "\\u001b]52;c;eA==\\u0007\u009b2J\\n\x7f\",\"found_on\":\"\"}\n");
  // Text beyond the controls passes as it is.
  EXPECT_EQ(EscapeControls("中文 é ÿ ok"), "中文 é ÿ ok");
}

}  // namespace
