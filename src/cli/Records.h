// Records on the output: what a crawl or a harvest found, one record a find, each with its kind, its
// value and the page it was found on. JSON lines and CSV go out as they come; text, grouped by kind,
// goes out when the writer finishes.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class TRecordFormat { Jsonl, Csv, Text };


// Where a crawl hands its records: the output, or a site's share of it.
class TRecordSink {
public:
  virtual ~TRecordSink() = default;
  virtual void Write(std::string_view Kind, std::u16string_view Value, std::u16string_view FoundOn) = 0;
  virtual void WritePage(std::u16string_view Value, std::u16string_view FoundOn, std::optional<int> Status) = 0;
  // The records written so far are complete (a page's records end here).
  virtual void Flush() = 0;
};

class TRecordWriter : public TRecordSink {
public:
  // Kinds: every kind that may be written, in the order that text output lists them. With PageStatus
  // the page records say how each page was fetched (WritePage); Kinds then name "page fetched" and
  // "page not fetched", the text output's two groups of pages, in place of "page".
  // WithSite adds the site of each record (a crawl of many sites): {...,"site":"http://b.c/"} and the
  // CSV column site, last; text leaves it out.
  TRecordWriter(std::FILE* AOut, TRecordFormat AFormat, std::vector<std::string> AKinds, bool APageStatus = false,
                bool AWithSite = false);
  TRecordWriter(const TRecordWriter&) = delete;
  TRecordWriter& operator=(const TRecordWriter&) = delete;

  //   JSON lines: {"kind":"email","value":"a@b.c","found_on":"http://b.c/"}
  //   CSV:        email,a@b.c,http://b.c/   (after the header row kind,value,found_on; RFC 4180 quoting;
  //               a cell that would open a formula (=, +, -, @, tab, CR first) quoted as "'=...")
  //   text:       the values under a heading line "# <kind>" per kind, written by Finish
  // Text and CSV carry the control characters of the values escaped (EscapeControls), so that no page
  // can drive the terminal they are shown on; JSON escapes them itself.
  void Write(std::string_view Kind, std::u16string_view Value, std::u16string_view FoundOn) override {
    Write(Kind, Value, FoundOn, {});
  }
  void Write(std::string_view Kind, std::u16string_view Value, std::u16string_view FoundOn,
             std::u16string_view Site);
  // A page record with its status: the HTTP status of the page's final answer, 0 when its fetch
  // failed without one, none when the page was found and not fetched.
  //   JSON lines: {"kind":"page","value":...,"found_on":...,"status":200|0|null}
  //   CSV:        page,value,found_on,200   (the header gains ",status"; other kinds leave it empty)
  //   text:       "# page fetched" with "200 <address>" ("failed <address>"), "# page not fetched"
  void WritePage(std::u16string_view Value, std::u16string_view FoundOn, std::optional<int> Status) override {
    WritePage(Value, FoundOn, Status, {});
  }
  void WritePage(std::u16string_view Value, std::u16string_view FoundOn, std::optional<int> Status,
                 std::u16string_view Site);
  // Hands what was written so far to the output.
  void Flush() override;
  // Writes what text output holds back, and flushes. False when writing to the output failed at any
  // point.
  bool Finish();

private:
  std::FILE* Out;
  TRecordFormat Format;
  std::vector<std::string> Kinds;
  bool PageStatus;
  bool WithSite;
  std::vector<std::vector<std::string>> Grouped;  // text output: the values of each kind, in UTF-8
  std::string Line;                               // one record on its way out

  void Group(std::string_view Kind, std::string Text);
};

// Text with every CR LF (the toolkit's line break) as LF, and the same as UTF-8 for the output.
std::u16string UnixLines(std::u16string_view Text);
std::string OutputText(std::u16string_view Text);

// UTF-8 text with its control characters written out: C0 and DEL as "\x1b", C1 as "\u009b".
std::string EscapeControls(std::string_view Utf8);
