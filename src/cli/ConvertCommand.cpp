// webtk convert: Chinese text to the traditional or the simplified script, from a file in any encoding
// the detector knows, to UTF-8, GBK or Big5.
#include <string>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Records.h"
#include "platform/CodePage.h"
#include "text/GB2BigUni.h"
#include "web/MyHTMLUnit.h"

int RunConvert(const TConvertOptions& Options) {
  const std::u16string Text = DecodeAsDownload(ReadSource(Options.Source, TMyHTML::DefaultMaxBodySize));
  const std::u16string Converted = MapChineseScript(Text, Options.To == TScript::Traditional);
  if (Options.Encoding == TOutputEncoding::Utf8) {
    WriteOutput(OutputText(Converted));
    return ExitOk;
  }
  std::string Bytes;
  if (!WideToCodePage(UnixLines(Converted), Options.Encoding == TOutputEncoding::Gbk ? CP_GBK : CP_BIG5, Bytes))
    throw TCliError(ExitFailed, "cannot encode the text");
  WriteOutput(Bytes);
  return ExitOk;
}
