#include "support/CrawlSites.h"

#include <cstdint>
#include <cstdlib>
#include <string>

ScriptedReply Failure(int Status) {
  return ScriptedReply::Make("HTTP/1.1 " + std::to_string(Status) + " Failed", "", "<p>failed</p>");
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
