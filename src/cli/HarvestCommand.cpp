// webtk harvest: the seven extractors of the toolkit over one page, from a file, standard input or the
// web.
#include <string>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Records.h"
#include "platform/CodePage.h"
#include "web/http/IdHTTPStandins.h"
#include "web/MyHTMLUnit.h"

namespace {

// The page's text: downloaded with the request-object download for an address, else decoded from the
// bytes of the file or of standard input as the toolkit decodes a download.
std::u16string PageText(TMyHTML& Toolkit, const std::string& Source, const std::string& Address) {
  if (Address.empty()) return DecodeAsDownload(ReadSource(Source, Toolkit.MaxBodySize));
  TIdCompressorZLib Decompressor;
  const std::u16string Text = Toolkit.GetWebCode(ArgumentText(Address, "the address"), u"", u"", nullptr, false,
                                                 nullptr, nullptr, &Decompressor, u"");
  if (Text.empty()) throw TCliError(ExitFailed, "cannot fetch " + Source);
  return Text;
}

}  // namespace

int RunHarvest(const THarvestOptions& Options) {
  TMyHTML Toolkit;
  Toolkit.TotalTimeoutMs = Options.PageTimeoutSeconds * 1000;
  // Links are resolved against the page's own address unless another base is given; a file has no
  // address of its own, so its relative links need one.
  const std::string Address =
      IsWebAddress(Options.Source) ? WebAddressArgument(Options.Source, {"http", "https"}, "the page") : std::string();
  const std::u16string Base = ArgumentText(!Options.Base.empty() ? Options.Base : Address, "the base address");
  const std::u16string Text = PageText(Toolkit, Options.Source, Address);
  const std::u16string FoundOn = ArgumentText(Options.Source == "-" ? std::string() : Options.Source, "the source");

  TRecordWriter Writer(stdout, Options.Format, {"link", "frame", "area", "email", "qq", "msn", "skype"});
  const auto Harvest = [&](const char* Kind, auto Extract) {
    TStringList Found;
    (Toolkit.*Extract)(Base, Text, &Found);
    for (int I = 0; I < Found.Count(); ++I)
      if (!Found[I].empty()) Writer.Write(Kind, Found[I], FoundOn);
  };
  Harvest("link", &TMyHTML::ExtractALink);
  Harvest("frame", &TMyHTML::ExtractFrameLink);
  Harvest("area", &TMyHTML::ExtractAreaLink);
  Harvest("email", &TMyHTML::ExtractEmail);
  Harvest("qq", &TMyHTML::ExtractQQ);
  Harvest("msn", &TMyHTML::ExtractMSN);
  Harvest("skype", &TMyHTML::ExtractSkype);
  if (!Writer.Finish()) throw TCliError(ExitFailed, "cannot write the records");
  return ExitOk;
}
