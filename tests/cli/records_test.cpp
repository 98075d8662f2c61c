// The record writer on hostile values: cells that a spreadsheet would run as formulas, and control
// characters that would drive a terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/Records.h"
#include "platform/CodePage.h"

namespace {

// What Write puts out into a temporary file.
template <class TWrite>
std::string Output(TWrite&& Write) {
  std::FILE* File = std::tmpfile();
  Write(File);
  std::rewind(File);
  std::string Text;
  for (int C; (C = std::fgetc(File)) != EOF;) Text.push_back(static_cast<char>(C));
  std::fclose(File);
  return Text;
}

// What the writer puts out for one record of kind "link" found on FoundOn.
std::string Written(TRecordFormat Format, std::u16string_view Value, std::u16string_view FoundOn = u"") {
  return Output([&](std::FILE* File) {
    TRecordWriter Writer(File, Format, {"link"});
    Writer.Write("link", Value, FoundOn);
    EXPECT_TRUE(Writer.Finish());
  });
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

// A JSON line is what the JSON library makes of the record: every escape, every kind of character
// (lone surrogates become U+FFFD), a page's status or its absence, and the site.
TEST(RecordWriter, JsonLinesAreTheJsonLibrarysDump) {
  std::u16string AllControls;
  for (char16_t C = 0; C < 0x20; ++C) AllControls += C;
  const std::u16string Values[] = {
      u"", u"http://h/a.html", u"say \"hi\" \\ back/slash", AllControls, u"\x7f\u0080\u009f\u00a0é中文\U0001F600",
      std::u16string(1, u'\xD800') + u"x" + std::u16string(1, u'\xDC00'), u"a\r\nb\tc\u2028d",
  };
  const std::optional<int> Statuses[] = {200, 0, std::nullopt, -1};
  for (const std::u16string& Value : Values) {
    SCOPED_TRACE(WideToUtf8(Value));
    for (const std::optional<int>& Status : Statuses) {
      const std::string Lines = Output([&](std::FILE* File) {
        TRecordWriter Writer(File, TRecordFormat::Jsonl, {"page", "email"}, true, true);
        Writer.WritePage(Value, u"http://h/\u4e2d", Status, Value);
        Writer.Write("email", u"a@b", Value, u"s");
        EXPECT_TRUE(Writer.Finish());
      });
      nlohmann::ordered_json Page, Email;
      Page["kind"] = "page";
      Page["value"] = WideToUtf8(Value);
      Page["found_on"] = WideToUtf8(u"http://h/\u4e2d");
      Page["status"] = Status ? nlohmann::ordered_json(*Status) : nlohmann::ordered_json(nullptr);
      Page["site"] = WideToUtf8(Value);
      Email["kind"] = "email";
      Email["value"] = "a@b";
      Email["found_on"] = WideToUtf8(Value);
      Email["site"] = "s";
      const auto Dump = [](const nlohmann::ordered_json& Record) {
        return Record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
      };
      EXPECT_EQ(Lines, Dump(Page) + Dump(Email));
    }
  }
}

}  // namespace
