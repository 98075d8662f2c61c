#include "cli/Records.h"

#include "platform/CodePage.h"
#include "scan/ByteText.h"

namespace {

// Whether a spreadsheet would take a cell beginning so for a formula (or, with a tab or CR, a
// formula behind blanks).
bool OpensFormula(std::u16string_view Value) {
  return !Value.empty() && std::u16string_view(u"=+-@\t\r").find(Value.front()) != std::u16string_view::npos;
}

// A CSV field as written from the toolkit's text: its control characters escaped; quoted when it holds
// a comma or a quote; and one that a spreadsheet would read as a formula quoted with a "'" in front,
// which spreadsheets show as text.
void AppendCsvField(std::string& Line, std::u16string_view Value) {
  const std::string Field = EscapeControls(WideToUtf8(Value));
  const bool Formula = OpensFormula(Value);
  if (!Formula && Field.find_first_of(",\"") == std::string::npos) {
    Line.append(Field);
    return;
  }
  Line.push_back('"');
  if (Formula) Line.push_back('\'');
  for (const char C : Field) {
    if (C == '"') Line.push_back('"');
    Line.push_back(C);
  }
  Line.push_back('"');
}

// A JSON string as the JSON library dumps one without ASCII escapes: the quote, the backslash and the
// control characters up to U+001F escaped, every other byte as it stands. Utf8 is well-formed (the
// texts come from WideToUtf8, the kinds are ASCII), so nothing is replaced. Written here, not through a
// JSON object for every record: building and dumping that object cost more than all the harvesting of
// an ordinary page.
void AppendJsonString(std::string& Line, std::string_view Utf8) {
  Line.push_back('"');
  size_t Plain = 0;  // the start of the bytes not yet appended, which need no escape
  for (size_t I = 0; I < Utf8.size(); ++I) {
    const auto C = static_cast<unsigned char>(Utf8[I]);
    if (C >= 0x20 && C != '"' && C != '\\') continue;
    Line.append(Utf8.substr(Plain, I - Plain));
    Plain = I + 1;
    Line.push_back('\\');
    switch (C) {
      case '"': Line.push_back('"'); break;
      case '\\': Line.push_back('\\'); break;
      case '\b': Line.push_back('b'); break;
      case '\t': Line.push_back('t'); break;
      case '\n': Line.push_back('n'); break;
      case '\f': Line.push_back('f'); break;
      case '\r': Line.push_back('r'); break;
      default:
        Line.append("u00");
        AppendLowerHex(Line, C);
        break;
    }
  }
  Line.append(Utf8.substr(Plain));
  Line.push_back('"');
}

}  // namespace

TRecordWriter::TRecordWriter(std::FILE* AOut, TRecordFormat AFormat, std::vector<std::string> AKinds,
                             bool APageStatus, bool AWithSite)
    : Out(AOut), Format(AFormat), Kinds(std::move(AKinds)), PageStatus(APageStatus), WithSite(AWithSite),
      Grouped(Kinds.size()) {
  if (Format == TRecordFormat::Csv)
    std::fprintf(Out, "kind,value,found_on%s%s\n", PageStatus ? ",status" : "", WithSite ? ",site" : "");
}

void TRecordWriter::Group(std::string_view Kind, std::string Text) {
  for (size_t K = 0; K < Kinds.size(); ++K)
    if (Kinds[K] == Kind) Grouped[K].push_back(std::move(Text));
}

void TRecordWriter::WritePage(std::u16string_view Value, std::u16string_view FoundOn, std::optional<int> Status,
                              std::u16string_view Site) {
  if (Format == TRecordFormat::Text) {
    if (Status)
      Group("page fetched", (*Status != 0 ? std::to_string(*Status) : std::string("failed")) + " " +
                                EscapeControls(WideToUtf8(Value)));
    else
      Group("page not fetched", EscapeControls(WideToUtf8(Value)));
    return;
  }
  WriteLine("page", Value, FoundOn, &Status, Site);
}

void TRecordWriter::Write(std::string_view Kind, std::u16string_view Value, std::u16string_view FoundOn,
                          std::u16string_view Site) {
  if (Format == TRecordFormat::Text) {
    Group(Kind, EscapeControls(WideToUtf8(Value)));
    return;
  }
  WriteLine(Kind, Value, FoundOn, nullptr, Site);
}

void TRecordWriter::WriteLine(std::string_view Kind, std::u16string_view Value, std::u16string_view FoundOn,
                              const std::optional<int>* Status, std::u16string_view Site) {
  if (Format == TRecordFormat::Jsonl) {
    // The toolkit's texts are UTF-16; a lone surrogate becomes U+FFFD on the way to UTF-8.
    Line.assign("{\"kind\":");
    AppendJsonString(Line, Kind);
    Line.append(",\"value\":");
    AppendJsonString(Line, WideToUtf8(Value));
    Line.append(",\"found_on\":");
    AppendJsonString(Line, WideToUtf8(FoundOn));
    if (Status) Line.append(",\"status\":").append(*Status ? std::to_string(**Status) : std::string("null"));
    if (WithSite) {
      Line.append(",\"site\":");
      AppendJsonString(Line, WideToUtf8(Site));
    }
    Line.push_back('}');
  } else {
    Line.assign(Kind).push_back(',');
    AppendCsvField(Line, Value);
    Line.push_back(',');
    AppendCsvField(Line, FoundOn);
    if (Status != nullptr || PageStatus) Line.push_back(',');
    if (Status != nullptr && *Status) Line.append(std::to_string(**Status));
    if (WithSite) {
      Line.push_back(',');
      AppendCsvField(Line, Site);
    }
  }
  Line.push_back('\n');
  std::fwrite(Line.data(), 1, Line.size(), Out);
}

void TRecordWriter::Flush() { std::fflush(Out); }

bool TRecordWriter::Finish() {
  if (Format == TRecordFormat::Text) {
    for (size_t K = 0; K < Kinds.size(); ++K) {
      if (Grouped[K].empty()) continue;
      std::fprintf(Out, "# %s\n", Kinds[K].c_str());
      for (const std::string& Value : Grouped[K]) {
        std::fwrite(Value.data(), 1, Value.size(), Out);
        std::fputc('\n', Out);
      }
      Grouped[K].clear();
    }
  }
  return std::fflush(Out) == 0 && !std::ferror(Out);
}

std::u16string UnixLines(std::u16string_view Text) {
  std::u16string Result;
  Result.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I)
    if (!(Text[I] == u'\r' && I + 1 < Text.size() && Text[I + 1] == u'\n')) Result.push_back(Text[I]);
  return Result;
}

std::string OutputText(std::u16string_view Text) { return WideToUtf8(UnixLines(Text)); }

std::string EscapeControls(std::string_view Utf8) {
  std::string Result;
  Result.reserve(Utf8.size());
  for (size_t I = 0; I < Utf8.size(); ++I) {
    const auto C = static_cast<unsigned char>(Utf8[I]);
    // C1 controls (U+0080 to U+009F) are the UTF-8 pairs C2 80 to C2 9F.
    const bool C1 = C == 0xC2 && I + 1 < Utf8.size() && static_cast<unsigned char>(Utf8[I + 1]) <= 0x9F &&
                    static_cast<unsigned char>(Utf8[I + 1]) >= 0x80;
    if (C1) {
      const auto Code = static_cast<unsigned char>(Utf8[++I]);
      Result.append("\\u00");
      AppendLowerHex(Result, Code);
    } else if (C < 0x20 || C == 0x7F) {
      Result.append("\\x");
      AppendLowerHex(Result, C);
    } else {
      Result.push_back(static_cast<char>(C));
    }
  }
  return Result;
}
