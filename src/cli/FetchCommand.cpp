// webtk fetch: one request-object text download, printed.
#include <string>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Records.h"
#include "web/download/Download.h"
#include "web/http/IdHTTPStandins.h"
#include "web/MyHTMLUnit.h"

int RunFetch(const TFetchOptions& Options) {
  const std::u16string Url = ArgumentText(WebAddressArgument(Options.Url, {"http", "https"}, "the page"), "the address");
  const std::u16string Referer = ArgumentText(Options.Referer, "the referer");
  const std::u16string Post = ArgumentText(Options.Post, "the POST data");
  const std::u16string Cookie = ArgumentText(Options.Cookie, "the cookie");

  TMyHTML Toolkit;
  Toolkit.SetTls(CommandTls(Options.Tls));
  Toolkit.Limits.TotalTimeoutMs = Options.PageTimeoutSeconds * 1000;
  TIdCompressorZLib Decompressor;
  TDownloadRequest Request;
  Request.Url = Url;
  Request.Referer = Referer;
  Request.Post = Post;
  Request.Cookie = Cookie;
  Request.UserAgent = ArgumentText(Options.UserAgent, "the user agent");
  for (const std::string& Line : Options.Headers) Request.Headers.push_back(ArgumentText(Line, "the header"));
  Request.Head = Options.Head;
  Request.AnyStatus = !Options.Fail;
  Request.Compressor = &Decompressor;
  const TDownloadResult Result = Toolkit.Download(Request);
  // An empty page is a page: nothing printed, success. An error status or no answer is a failure.
  if (!Result.Ok()) throw TCliError(ExitFailed, "cannot fetch " + Options.Url + ": " + Result.Error);
  // The text as GetWebCode answers it with reHead: the body, a line break, the header lines; with
  // -I the header lines alone.
  std::u16string Text = Options.Head ? std::u16string() : Result.Body;
  if (Options.Include && !Options.Head) Text += u"\r\n";
  if (Options.Include || Options.Head)
    for (const std::u16string& Line : Result.Headers) Text.append(Line).append(u"\r\n");
  // The file is made once the page came: a failed fetch leaves none.
  const TOutput Output(Options.OutputFile);
  WriteOutput(OutputText(Text), Output.Stream());
  return ExitOk;
}
