// Resolves a link, takes the page address apart, collects the links of a page and detects an encoding
// through the installed toolkit; prints what it found and exits 0 only when all of it is right.
#include <cstdio>
#include <string>

#include "platform/Classes.h"
#include "text/SmartLoadUni.h"
#include "web/MyHTMLUnit.h"

namespace {

std::string Ascii(const std::u16string& Text) { return std::string(Text.begin(), Text.end()); }

bool Check(const char* What, const std::string& Got, const std::string& Expected) {
  std::printf("%s: %s\n", What, Got.c_str());
  if (Got == Expected) return true;
  std::fprintf(stderr, "consumer: %s gave \"%s\", expected \"%s\"\n", What, Got.c_str(), Expected.c_str());
  return false;
}

}  // namespace

int main() {
  TMyHTML Html;
  const std::u16string Page = u"http://www.example.com/dir/page.html";
  bool Ok = Check("link", Ascii(Html.CorrectAHREF(Page, u"news/list.php?id=3", false)),
                  "http://www.example.com/dir/news/list.php?id=3");
  Ok = Check("host", Ascii(Html.GetHostname(Page)), "http://www.example.com") && Ok;

  TStringList Links;
  Html.ExtractALink(Page, u"<a href=\"/about.html\">about</a>", &Links);
  Ok = Check("links", Links.Count() == 1 ? Ascii(Links[0]) : "", "http://www.example.com/about.html") && Ok;

  const std::string Utf8Chinese = "\xe7\x9f\xad\xe7\xbd\x91\xe5\x9d\x80\xe6\x89\xb9\xe9\x87\x8f";
  Ok = Check("encoding", DetectTextEncoding(Utf8Chinese, false) == deUTF8 ? "UTF-8" : "other", "UTF-8") && Ok;
  return Ok ? 0 : 1;
}
