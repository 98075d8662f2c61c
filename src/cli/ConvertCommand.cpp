// webtk convert: Chinese text to the traditional or the simplified script, from a file in any encoding
// the detector knows, to UTF-8, GBK or Big5. No character is changed without saying so: one that the
// output code page lacks ends the command, unless --replace asks for the code page's replacement.
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Records.h"
#include "platform/CodePage.h"
#include "text/GB2BigUni.h"
#include "web/MyHTMLUnit.h"

namespace {

// "'Ě' (U+011A) at line 1, column 2": the character at At in Text, its line and its column counted
// in characters, both from 1.
std::string DescribeCharacterAt(std::u16string_view Text, size_t At) {
  size_t Line = 1, Column = 1;
  for (size_t I = 0; I < At; ++I) {
    if (Text[I] == u'\n') {
      ++Line;
      Column = 1;
    } else if (!(Text[I] >= 0xDC00 && Text[I] <= 0xDFFF && I > 0 && Text[I - 1] >= 0xD800 && Text[I - 1] <= 0xDBFF)) {
      ++Column;  // the second half of a surrogate pair is no character of its own
    }
  }
  char32_t Point = Text[At];
  size_t Units = 1;
  if (Point >= 0xD800 && Point <= 0xDBFF && At + 1 < Text.size() && Text[At + 1] >= 0xDC00 && Text[At + 1] <= 0xDFFF) {
    Point = 0x10000 + ((Point - 0xD800) << 10) + (Text[At + 1] - 0xDC00);
    Units = 2;
  }
  char Code[16];
  std::snprintf(Code, sizeof Code, "U+%04X", static_cast<unsigned>(Point));
  return "'" + EscapeControls(WideToUtf8(Text.substr(At, Units))) + "' (" + Code + ") at line " +
         std::to_string(Line) + ", column " + std::to_string(Column);
}

}  // namespace

int RunConvert(const TConvertOptions& Options) {
  const std::u16string Text = DecodeAsDocument(ReadSource(Options.Source, TMyHTML::DefaultMaxBodySize));
  const std::u16string Converted = UnixLines(MapChineseScript(Text, Options.To == TScript::Traditional));
  if (Options.Encoding == TOutputEncoding::Utf8) {
    WriteOutput(WideToUtf8(Converted));
    return ExitOk;
  }
  const bool Gbk = Options.Encoding == TOutputEncoding::Gbk;
  const char* Name = Gbk ? "gbk" : "big5";
  const TUnencodable Missing = FindUnencodable(Converted, Gbk ? CP_GBK : CP_BIG5);
  if (Missing.Count > 0 && !Options.Replace)
    throw TCliError(ExitFailed, DescribeCharacterAt(Converted, Missing.FirstAt) + " has no " + Name + " form");
  std::string Bytes;
  if (!WideToCodePage(Converted, Gbk ? CP_GBK : CP_BIG5, Bytes)) throw TCliError(ExitFailed, "cannot encode the text");
  WriteOutput(Bytes);
  if (Missing.Count > 0)
    std::fprintf(stderr, "webtk: %zu character%s without a %s form replaced\n", Missing.Count,
                 Missing.Count == 1 ? "" : "s", Name);
  return ExitOk;
}
