// webtk shorten: the window's batch request from the command line: the same trimming, the same body,
// the same download; the service's reply goes to standard output.
#include <string>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Records.h"
#include "common/BatchBody.h"
#include "web/download/Download.h"
#include "web/MyHTMLUnit.h"

int RunShorten(const TShortenOptions& Options) {
  std::u16string Root = ArgumentText(WebAddressArgument(Options.Service, {"http", "https"}, "the service"), "the service address");
  while (!Root.empty() && Root.back() == u'/') Root.pop_back();

  const std::u16string Body = BuildBatchBodyFromText(DecodeAsDownload(ReadSource(Options.Source, TMyHTML::DefaultMaxBodySize)));
  if (Body.empty()) throw TCliError(ExitUsage, "no address to shorten in the input");

  TMyHTML Toolkit;
  Toolkit.SetTls(CommandTls(Options.Tls));
  TDownloadRequest Request;
  Request.Url = Root + std::u16string(BatchRequestPath);
  Request.Referer = Root + std::u16string(BatchRefererPath);
  Request.Post = Body;
  const TDownloadResult Result = Toolkit.Download(Request);
  const std::string Service = "the short-link service at " + Options.Service;
  if (!Result.Ok()) throw TCliError(ExitFailed, Service + " failed: " + Result.Error);
  // The service answers every batch with a line for each address: nothing at all is no answer.
  const std::u16string& Reply = Result.Body;
  if (Reply.empty()) throw TCliError(ExitFailed, Service + " answered nothing");
  WriteOutput(OutputText(Reply));
  return ExitOk;
}
