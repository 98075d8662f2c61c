// webtk fetch: one request-object text download, printed.
#include <string>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Records.h"
#include "web/http/IdHTTPStandins.h"
#include "web/MyHTMLUnit.h"

int RunFetch(const TFetchOptions& Options) {
  const std::u16string Url = ArgumentText(WebAddressArgument(Options.Url, {"http", "https"}, "the page"), "the address");
  const std::u16string Referer = ArgumentText(Options.Referer, "the referer");
  const std::u16string Post = ArgumentText(Options.Post, "the POST data");
  const std::u16string Cookie = ArgumentText(Options.Cookie, "the cookie");

  TMyHTML Toolkit;
  Toolkit.TotalTimeoutMs = Options.PageTimeoutSeconds * 1000;
  TIdCompressorZLib Decompressor;
  const std::u16string Text = Toolkit.GetWebCode(Url, Referer, Post, Options.Cookie.empty() ? nullptr : Cookie.c_str(),
                                                 Options.Head, nullptr, nullptr, &Decompressor, u"");
  // The download answers a failure with nothing (with the head asked for: a line break and no head),
  // which an empty page cannot be told apart from.
  if (Text.empty() || (Options.Head && Text == u"\r\n"))
    throw TCliError(ExitFailed, "cannot fetch " + Options.Url + " (no answer, an error status, or an empty page)");
  WriteOutput(OutputText(Text));
  return ExitOk;
}
