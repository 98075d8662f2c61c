#include "support/CrawlSites.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/CodePage.h"

std::vector<std::string> Entries(const TStrings& List) {
  std::vector<std::string> Result;
  for (int I = 0; I < List.Count(); ++I) Result.push_back(WideToUtf8(List[I]));
  return Result;
}

std::vector<std::string> Targets(const ScriptedHttpServer& Site) {
  std::vector<std::string> Result;
  for (const RecordedRequest& Request : Site.Requests()) Result.push_back(Request.Target);
  return Result;
}

ScriptedReply Failure(int Status) {
  return ScriptedReply::Make("HTTP/1.1 " + std::to_string(Status) + " Failed", "", "<p>failed</p>");
}

TCrawlSite StaticCrawlSite(std::vector<std::pair<std::string, std::string>> Pages) {
  return [Pages = std::move(Pages)](const RecordedRequest& Request) -> ScriptedReply {
    for (const auto& [Path, Html] : Pages)
      if (Request.Target == Path) return ScriptedReply::Ok(Html);
    return Failure(404);
  };
}

TCrawlSite BranchingCrawlSite() {
  return StaticCrawlSite({
      {"/index.html", "<a href='a.html'>A</a> <a href='b.html'>B</a> <a href='a.html'>A again</a> "
                      "<a href='c.html'>C</a> mail info@example.com"},
      {"/a.html", "<a href='a1.html'>1</a><a href='b.html'>B</a><a href='a2.html'>2</a>"
                  "<a href='index.html'>home</a> QQ:12345"},
      {"/a1.html", "<a href='a2.html'>2</a>\r\n<a href='a3.html'>3</a> msn: ann@example.net"},
      {"/a2.html", "<p>leaf</p>"},
      {"/a3.html", "<a href='b.html'>B</a>"},
      {"/b.html", "<a href='b1.html'>1</a> skype: bee"},
      {"/b1.html", "<a href='a.html'>A</a>"},
      {"/c.html", "<frameset><frame src='c1.html'></frameset>"},
      {"/c1.html", "<map><area href='index.html'></map>"},
  });
}

TCrawlSite GeneratedCrawlSite(int Pages) {
  return [Pages](const RecordedRequest& Request) -> ScriptedReply {
    if (Request.Target.rfind("/p", 0) != 0) return Failure(404);
    const int Page = std::atoi(Request.Target.c_str() + 2);
    if (Page % 37 == 5) return Failure(503);
    uint32_t Seed = static_cast<uint32_t>(Page) * 2654435761u + 1u;
    std::string Html;
    for (int Link = 0; Link < 6; ++Link) {
      Seed = Seed * 1103515245u + 12345u;
      const int Target = Link == 0 ? (Page + 1) % Pages : static_cast<int>((Seed >> 8) % Pages);
      Html += "<a href='p" + std::to_string(Target) + ".html'>x</a> ";
      if (Link == 2) Html += "<a href='mailto:m" + std::to_string(Page % 11) + "@example.com'>m</a> ";
      if (Link == 4) Html += "<a href='skype:s" + std::to_string(Page % 7) + "'>s</a> ";
    }
    Html += " info" + std::to_string(Page % 13) + "@example.com QQ:" + std::to_string(10000 + Page % 17);
    return ScriptedReply::Ok(Html);
  };
}

ScriptedReply MixedCrawlSite(const RecordedRequest& Request) {
  const std::string& T = Request.Target;
  if (T == "/index.html")
    return ScriptedReply::Ok(
        "<a href='bad.html'>bad</a> <a href='mailto:sales@example.com'>M</a> <a href='moved.html'>moved</a> "
        "<a href='skype:bob?call'>S</a> <a href='empty.html'>empty</a> <a href='gone.html'>gone</a> "
        "<a href='http://www.other.test/x.html'>X</a> <a href='tencent://message/?uin=345'>Q</a> "
        "<a href='deep.html'>deep</a> <a href='skype.html'>SK</a> sales@example.com QQ:345");
  if (T == "/start") return ScriptedReply::Redirect(302, "/index.html");
  if (T == "/bad.html") return Failure(500);
  if (T == "/empty.html") return ScriptedReply::Ok("");
  if (T == "/moved.html") return ScriptedReply::Redirect(302, "/sub/target.html");
  if (T == "/sub/target.html")
    return ScriptedReply::Ok("<a href='x1.html'>1</a> <a href='mailto:bob@example.com'>m</a> "
                             "<a href='../deep.html'>deep</a> skype: bob bob@example.com");
  if (T == "/sub/x1.html") return ScriptedReply::Redirect(301, "/sub/x2.html");
  if (T == "/sub/x2.html") return ScriptedReply::Ok("<a href='/index.html'>home</a> <a href='/gone.html'>g</a>");
  if (T == "/deep.html")
    return ScriptedReply::Ok("<a href='callto://+861000'>call</a> <a href='d1.html'>d1</a> msn: m@example.net");
  if (T == "/d1.html") return ScriptedReply::Ok("<a href='skype:last'>s</a>");
  return Failure(404);
}
