// webtk harvest: the seven extractors of the toolkit over one page, from a file, standard input or the
// web.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Records.h"
#include "platform/CodePage.h"
#include "scan/HarvestText.h"
#include "web/download/BodyDecoding.h"
#include "web/download/Download.h"
#include "web/http/IdHTTPStandins.h"
#include "web/MyHTMLUnit.h"
#include "web/harvest/PageHarvest.h"

namespace {

// The page's text as decoded, and what it becomes for the harvesters (see DecodeResponseBodyForHarvest):
// downloaded with the request-object download for an address, else decoded from the bytes of the file
// or of standard input as the toolkit decodes a download. A page downloaded has an address of its own:
// the one it finally came from, after any relocation.
struct THarvestPage {
  std::u16string Text;
  THarvestPreparation How = THarvestPreparation::Text;
  std::u16string Address;
};

THarvestPage ReadPage(TMyHTML& Toolkit, const std::string& Source, const std::string& Address) {
  THarvestPage Page;
  if (Address.empty()) {
    TMemoryStream Body(ReadSource(Source, Toolkit.Limits.MaxBodySize));
    DecodeResponseBodyForHarvest(Body, {}, Page.Text, Page.How);  // ill-formed UTF-8 keeps its ANSI text
    return Page;
  }
  TIdCompressorZLib Decompressor;
  TDownloadRequest Request;
  Request.Url = ArgumentText(Address, "the address");
  Request.Compressor = &Decompressor;
  TDownloadResult Result = Toolkit.Download(Request);
  // An empty page is a page, with nothing to harvest; an error status or no answer is a failure.
  if (!Result.Ok()) throw TCliError(ExitFailed, "cannot fetch " + Source + ": " + Result.Error);
  // The download's text has CR LF lines, which the preparation of a code page's text removes.
  Page.Text = std::move(Result.Body);
  Page.Address = std::move(Result.Location);
  return Page;
}

// A list that writes each entry an extractor adds as a record at once, keeping none: the link
// extractors only add (no lookups), and a page may hold millions of links.
class TRecordList : public TStrings {
public:
  TRecordList(TRecordWriter& AWriter, const char* AKind, const std::u16string& AFoundOn)
      : Writer(AWriter), Kind(AKind), FoundOn(AFoundOn) {}

  int Count() const override { return Added; }
  const std::u16string& operator[](int) const override { throw std::logic_error("the records are written, not kept"); }
  int Add(const std::u16string& S) override {
    if (!S.empty()) Writer.Write(Kind, S, FoundOn);
    if (S.find(u"://") == std::u16string::npos && !S.empty()) ++Relative;
    return Added++;
  }
  int IndexOf(const std::u16string&) const override { throw std::logic_error("the records are written, not kept"); }
  void Delete(int) override { throw std::logic_error("the records are written, not kept"); }
  void Clear() override { throw std::logic_error("the records are written, not kept"); }

  // The entries added that are no address (a relative link kept as written).
  int RelativeCount() const { return Relative; }

private:
  TRecordWriter& Writer;
  const char* const Kind;
  const std::u16string& FoundOn;
  int Added = 0;
  int Relative = 0;
};

}  // namespace

int RunHarvest(const THarvestOptions& Options) {
  TMyHTML Toolkit;
  Toolkit.SetTls(CommandTls(Options.Tls));
  Toolkit.Limits.TotalTimeoutMs = Options.PageTimeoutSeconds * 1000;
  // Links are resolved against the page's own address (where it finally came from) unless another
  // base is given; a file has no address of its own, so its relative links need one.
  const std::string Address =
      IsWebAddress(Options.Source) ? WebAddressArgument(Options.Source, {"http", "https"}, "the page") : std::string();
  const std::u16string GivenBase = ArgumentText(Options.Base, "the base address");
  THarvestPage Page = ReadPage(Toolkit, Options.Source, Address);
  const std::u16string& Base = !GivenBase.empty() ? GivenBase : Page.Address;
  const std::u16string FoundOn = ArgumentText(Options.Source == "-" ? std::string() : Options.Source, "the source");

  TRecordWriter Writer(stdout, Options.Format, {"link", "frame", "area", "email", "qq", "msn", "skype"});
  // The e-mail addresses and the messenger contacts are read from the text as decoded (a line break
  // separates words there), which is then prepared in place for the link harvesters, who read a
  // prepared text as it is. The records come in the order of the kinds.
  TStringList Emails, QQs, MSNs, Skypes;
  Toolkit.ExtractEmail(Base, Page.Text, &Emails);
  Toolkit.ExtractQQ(Base, Page.Text, &QQs);
  Toolkit.ExtractMSN(Base, Page.Text, &MSNs);
  Toolkit.ExtractSkype(Base, Page.Text, &Skypes);
  PrepareDecodedForHarvest(Page.Text, Page.How);
  // A file or standard input without --base has no address to resolve links against: its relative
  // links are kept as written, never made into addresses that do not exist.
  const bool AsWritten = Base.empty();
  std::u16string Scratch;
  int Relative = 0;
  const auto Links = [&](const char* Kind, TLinkTag Tag, auto Extract) {
    TRecordList Found(Writer, Kind, FoundOn);
    if (AsWritten)
      ExtractWrittenLinks(Tag, Page.Text, Scratch, &Found);
    else
      (Toolkit.*Extract)(Base, Page.Text, &Found);
    Relative += Found.RelativeCount();
  };
  const auto Write = [&](const char* Kind, const TStringList& Found) {
    for (int I = 0; I < Found.Count(); ++I)
      if (!Found[I].empty()) Writer.Write(Kind, Found[I], FoundOn);
  };
  Links("link", TLinkTag::A, &TMyHTML::ExtractALink);
  Links("frame", TLinkTag::Frame, &TMyHTML::ExtractFrameLink);
  Links("area", TLinkTag::Area, &TMyHTML::ExtractAreaLink);
  Write("email", Emails);
  Write("qq", QQs);
  Write("msn", MSNs);
  Write("skype", Skypes);
  if (!Writer.Finish()) throw TCliError(ExitFailed, "cannot write the records");
  if (Relative > 0)
    std::fprintf(stderr, "webtk: %d relative links are kept as written; --base URL resolves them\n", Relative);
  return ExitOk;
}
