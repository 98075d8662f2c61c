// webtk shorten: the window's batch request from the command line: the same trimming, the same body,
// the same download; the service's reply goes to standard output.
#include <string>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Records.h"
#include "common/BatchBody.h"
#include "web/MyHTMLUnit.h"

int RunShorten(const TShortenOptions& Options) {
  std::u16string Root = ArgumentText(WebAddressArgument(Options.Service, {"http"}, "the service"), "the service address");
  while (!Root.empty() && Root.back() == u'/') Root.pop_back();

  const std::u16string Body = BuildBatchBodyFromText(DecodeAsDownload(ReadSource(Options.Source, TMyHTML::DefaultMaxBodySize)));
  if (Body.empty()) throw TCliError(ExitUsage, "no address to shorten in the input");

  TMyHTML Toolkit;
  const std::u16string Reply = Toolkit.GetWebCode(Root + std::u16string(BatchRequestPath),
      Root + std::u16string(BatchRefererPath), Body, nullptr, false, nullptr, nullptr, nullptr, u"");
  if (Reply.empty()) throw TCliError(ExitFailed, "the short-link service at " + Options.Service + " did not answer");
  WriteOutput(OutputText(Reply));
  return ExitOk;
}
