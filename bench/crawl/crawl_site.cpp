// End-to-end crawl benchmark helper, driven by bench/crawl/run.sh.
//
//   crawl_site generate <dir> [pages]   writes a static site of linked pages into <dir>
//   crawl_site crawl <start-url>        crawls it with CrawlWebPage and prints the figures
//   crawl_site order <start-url> <file>
//                                       crawls it and writes the addresses it fetched, in the order
//                                       it fetched them, one to a line
//   crawl_site fetch <file>             only downloads those addresses, in that order, with the stream
//                                       client the crawl fetches with: what the crawl's requests cost
//                                       before anything is done with a page
//
// The site: pages /s<d>/p<i>.html, a hundred to a directory, about 8 KB each. Every page links to the
// next page (so that all are reachable) and to 19 others chosen by a fixed pseudo-random sequence, in
// relative, parent-relative and root-relative forms; it also carries links to other sites, a mailto
// link, QQ, Skype and callto contact links, and contacts written in its text.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/SysUtils.h"
#include "web/crawl/CrawlObserver.h"
#include "web/MyHTMLUnit.h"

namespace {

constexpr int PagesPerDir = 100;
constexpr int LinksPerPage = 20;
constexpr size_t PageSize = 8 * 1024;

std::string PagePath(int Page) {
  std::string Path = "/s";
  Path.append(std::to_string(Page / PagesPerDir)).append("/p").append(std::to_string(Page)).append(".html");
  return Path;
}

// The link from page From to page To: relative within a directory, else parent-relative or
// root-relative by turns.
std::string LinkText(int From, int To, int Form) {
  std::string Text;
  if (From / PagesPerDir == To / PagesPerDir)
    Text.append("p").append(std::to_string(To)).append(".html");
  else
    Text.append(Form % 2 == 0 ? ".." : "").append(PagePath(To));
  return Text;
}

const char* const Filler =
    "本站提供各类产品信息与技术文档，欢迎浏览。The quick brown fox jumps over the lazy dog; "
    "价格、规格与售后服务请参阅下列说明。Lorem ipsum dolor sit amet, consectetur adipiscing elit. ";

int Generate(const std::filesystem::path& Dir, int Pages) {
  uint64_t Seed = 0x9E3779B97F4A7C15ull;
  auto Random = [&Seed](int Bound) {
    Seed = Seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((Seed >> 33) % static_cast<uint64_t>(Bound));
  };
  std::filesystem::create_directories(Dir);
  {
    std::ofstream Index(Dir / "index.html", std::ios::binary);
    Index << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>首页</title></head><body>\n"
          << "<a href=\"" << PagePath(0) << "\">开始</a>\n</body></html>\n";
  }
  for (int Page = 0; Page < Pages; ++Page) {
    std::string Html;
    Html.reserve(PageSize + 1024);
    Html += "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>产品页面 " + std::to_string(Page) +
            "</title></head>\n<body>\n<h1>产品目录 第" + std::to_string(Page) + "页</h1>\n<div class=\"nav\">\n";
    for (int Link = 0; Link < LinksPerPage; ++Link) {
      const int Target = Link == 0 ? (Page + 1) % Pages : Random(Pages);
      Html += "<a href=\"" + LinkText(Page, Target, Link) + "\">条目 " + std::to_string(Target) + "</a>\n";
      if (Link % 5 == 4) {
        Html += "<p>";
        for (int K = 0; K < 2; ++K) Html += Filler;
        Html += "</p>\n";
      }
    }
    Html += "</div>\n<div class=\"links\">\n";
    Html += "<a href=\"http://www.example.org/partner" + std::to_string(Page % 10) + ".html\">合作伙伴</a>\n";
    Html += "<a href=\"https://shop.example.net/item" + std::to_string(Page % 7) + ".php\">商城</a>\n";
    Html += "<a href=\"mailto:info" + std::to_string(Page % 20) + "@example.com\">写信</a>\n";
    Html += "<a href=\"tencent://message/?uin=" + std::to_string(100000 + Page % 50) + "&amp;Site=x\">QQ</a>\n";
    Html += "<a href=\"skype:sales." + std::to_string(Page % 25) + "?call\">Skype</a>\n";
    Html += "<a href=\"callto://+86" + std::to_string(1000 + Page % 15) + "\">电话</a>\n";
    Html += "</div>\n<div class=\"contact\">联系我们：电子邮件 service" + std::to_string(Page % 30) +
            "@example.com ，QQ：" + std::to_string(200000 + Page % 40) + " ，Skype: support" +
            std::to_string(Page % 12) + " ，MSN: msn" + std::to_string(Page % 9) + "@example.net</div>\n";
    Html += "<div class=\"text\">\n";
    while (Html.size() < PageSize - 64) {
      Html += "<p>";
      Html += Filler;
      Html += "</p>\n";
    }
    Html += "</div>\n</body></html>\n";
    const std::filesystem::path File = Dir / PagePath(Page).substr(1);
    std::filesystem::create_directories(File.parent_path());
    std::ofstream(File, std::ios::binary) << Html;
  }
  return 0;
}

// The lists of one crawl.
struct TCrawlLists {
  TStringList URLs, Emails, QQs, MSNs, Skypes;
};

// The whole site from StartURL, with no depth limit and a budget of ten minutes.
void CrawlSite(TMyHTML& Toolkit, const std::string& StartURL, TCrawlLists& Lists) {
  std::u16string Start;
  Utf8ToWideStrict(StartURL, Start);
  Toolkit.SetTimeout(static_cast<int32_t>(GetTickCount()), 600000);
  Toolkit.CrawlWebPage(Start, Start, &Lists.URLs, &Lists.Emails, &Lists.QQs, &Lists.MSNs, &Lists.Skypes, 0, 0);
}

int Crawl(const std::string& StartURL) {
  TMyHTML Toolkit;
  TCrawlLists Lists;
  const auto Began = std::chrono::steady_clock::now();
  CrawlSite(Toolkit, StartURL, Lists);
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count();
  const TStringList& URLList = Lists.URLs;
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  int HtmlPages = 0;
  for (int I = 0; I < URLList.Count(); ++I) {
    const std::u16string& Address = URLList[I];
    if (Address.size() >= 5 && Address.compare(Address.size() - 5, 5, u".html") == 0) ++HtmlPages;
  }
  std::printf("seconds=%.3f\n", Seconds);
  std::printf("urls=%d html_urls=%d emails=%d qq=%d msn=%d skype=%d\n", URLList.Count(), HtmlPages,
      Lists.Emails.Count(), Lists.QQs.Count(), Lists.MSNs.Count(), Lists.Skypes.Count());
  std::printf("peak_rss_kb=%ld\n", Usage.ru_maxrss);
  return 0;
}

// Notes the address of every page the crawl fetches.
class TFetchOrder : public TCrawlObserver {
public:
  explicit TFetchOrder(std::ofstream& AOut) : Out(AOut) {}
  bool BeforeFetch(std::u16string_view Address, int32_t) override {
    Out << WideToUtf8(Address) << '\n';
    return true;
  }
  void AfterPage(const TCrawlStep&) override {}

private:
  std::ofstream& Out;
};

int WriteOrder(const std::string& StartURL, const std::string& File) {
  std::ofstream Out(File, std::ios::binary);
  TFetchOrder Order(Out);
  TMyHTML Toolkit;
  Toolkit.SetCrawlObserver(&Order);
  TCrawlLists Lists;
  CrawlSite(Toolkit, StartURL, Lists);
  return Out.flush() ? 0 : 1;
}

int Fetch(const std::string& File) {
  std::vector<std::u16string> Addresses;
  std::ifstream In(File, std::ios::binary);
  for (std::string Line; std::getline(In, Line);) {
    Addresses.emplace_back();
    Utf8ToWideStrict(Line, Addresses.back());
  }
  if (Addresses.empty()) return 1;
  TMyHTML Toolkit;
  TMemoryStream Body;
  int Fetched = 0;
  const auto Began = std::chrono::steady_clock::now();
  for (const std::u16string& Address : Addresses) {
    Body.Clear();
    if (Toolkit.GetWebCode(Address, Addresses.front(), u"", &Body, nullptr, u"")) ++Fetched;
  }
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count();
  std::printf("seconds=%.3f\n", Seconds);
  std::printf("fetched=%d\n", Fetched);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string Mode = argc > 1 ? argv[1] : "";
  if (Mode == "generate" && argc >= 3) return Generate(argv[2], argc >= 4 ? std::atoi(argv[3]) : 10000);
  if (Mode == "crawl" && argc >= 3) return Crawl(argv[2]);
  if (Mode == "order" && argc >= 4) return WriteOrder(argv[2], argv[3]);
  if (Mode == "fetch" && argc >= 3) return Fetch(argv[2]);
  std::fprintf(stderr,
               "usage: %s generate <dir> [pages] | crawl <start-url> | order <start-url> <file> | fetch <file>\n",
               argv[0]);
  return 2;
}
