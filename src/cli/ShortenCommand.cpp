// webtk shorten: the window's batch request from the command line: the same trimming, the same body,
// the same download; the service's reply goes to standard output.
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Records.h"
#include "common/BatchBody.h"
#include "scan/TextLines.h"
#include "web/download/Download.h"
#include "web/MyHTMLUnit.h"

namespace {

// The API key to send: --api-key, else $SHORTLINK_API_KEY; empty for none. A key that a header cannot
// carry is bad usage, and the message does not repeat it.
std::string ApiKey(const TShortenOptions& Options) {
  std::string Key = Options.ApiKey;
  if (Key.empty())
    if (const char* Variable = std::getenv("SHORTLINK_API_KEY"); Variable != nullptr) Key = Variable;
  for (const char C : Key)
    if (C <= ' ' || C == 0x7F)
      throw TCliError(ExitUsage, "the API key holds a blank or a control character, which a header cannot carry");
  return Key;
}

// How many lines of the service's reply are short links (the others say why an address got none).
size_t ShortLinks(std::u16string_view Reply) {
  size_t Count = 0;
  TLineWalker Lines(Reply);
  for (std::u16string_view Line; Lines.NextLine(Line);)
    if (IsWebAddress(OutputText(Line.substr(0, 8)))) ++Count;
  return Count;
}

}  // namespace

int RunShorten(const TShortenOptions& Options) {
  std::u16string Root = ArgumentText(WebAddressArgument(Options.Service, {"http", "https"}, "the service"), "the service address");
  while (!Root.empty() && Root.back() == u'/') Root.pop_back();
  const std::string Key = ApiKey(Options);

  const std::u16string Body = BuildBatchBodyFromText(DecodeAsDownload(ReadSource(Options.Source, TMyHTML::DefaultMaxBodySize)));
  if (Body.empty()) throw TCliError(ExitUsage, "no address to shorten in the input");
  // The addresses are joined by an encoded line feed, which no encoded address holds.
  size_t Addresses = 1;
  for (size_t At = Body.find(u"%0A"); At != std::u16string::npos; At = Body.find(u"%0A", At + 3)) ++Addresses;

  TMyHTML Toolkit;
  Toolkit.SetTls(CommandTls(Options.Tls));
  TDownloadRequest Request;
  Request.Url = Root + std::u16string(BatchRequestPath);
  Request.Referer = Root + std::u16string(BatchRefererPath);
  Request.Post = Body;
  if (!Key.empty()) Request.Headers.push_back(u"Authorization: Bearer " + std::u16string(Key.begin(), Key.end()));
  const TDownloadResult Result = Toolkit.Download(Request);
  const std::string Service = "the short-link service at " + Options.Service;
  if (!Result.Ok()) throw TCliError(ExitFailed, Service + " failed: " + Result.Error);
  // The service answers every batch with a line for each address: nothing at all is no answer.
  const std::u16string& Reply = Result.Body;
  if (Reply.empty()) throw TCliError(ExitFailed, Service + " answered nothing");
  WriteOutput(OutputText(Reply));
  const size_t Shortened = ShortLinks(Reply);
  if (Shortened < Addresses)
    throw TCliError(ExitFailed, std::to_string(Addresses - Shortened) + " of " + std::to_string(Addresses) +
                                    " addresses got no short link");
  return ExitOk;
}
