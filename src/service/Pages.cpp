/*
 * Builds the service's HTML answers as strings, without reading the store or the clock: counts,
 * times and the link record come in as arguments. The info, expired, disabled and not-found pages
 * pass a title and a body to Document, which adds the shared head and style. HomePage instead
 * fills in a ready template, and VersionPage writes its own minimal document. Stored text that
 * goes into the info and disabled pages passes through HtmlEscape first.
 */
#include "service/Pages.h"

#include "service/HomePageHtml.h"  // generated from pages/home.html: constexpr HomePageHtml
#include "service/LinkViews.h"
#include "service/VisitChart.h"

namespace {

constexpr std::string_view LinkCountMark = "{{LINK_COUNT}}";

constexpr std::string_view PageStyle =
    "body{font-family:'Microsoft YaHei','WenQuanYi Micro Hei',sans-serif;margin:40px auto;max-width:720px;"
    "color:#222;padding:0 16px}h1{font-size:22px;color:#1d5fa8}table{border-collapse:collapse}"
    "td{padding:6px 12px 6px 0;vertical-align:top}td:first-child{color:#666;white-space:nowrap}"
    "a{color:#1d5fa8;word-break:break-all}";

// Title and Body are inserted as they are, so callers must escape any text in them that is not
// markup.
std::string Document(std::string_view Title, std::string_view Body) {
  std::string Out = "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>";
  Out += Title;
  Out += "</title><style>";
  Out += PageStyle;
  Out += "</style></head><body>";
  Out += Body;
  Out += "</body></html>\n";
  return Out;
}

// "2026-01-31 12:00:00 UTC": the info page's reading of a time.
std::string UtcTime(int64_t Seconds) { return UtcTimeText(Seconds, "%Y-%m-%d %H:%M:%S UTC"); }

}  // namespace

// One pass over the input, so the entities it writes are not escaped again; text already escaped
// would be, "&lt;" becoming "&amp;lt;". Both quote characters are covered, so the result also fits
// inside a quoted attribute.
std::string HtmlEscape(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (const char C : Text) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      case '\'': Out += "&#39;"; break;
      default: Out.push_back(C);
    }
  }
  return Out;
}

std::string HomePage(int64_t LinkCount) {
  std::string Page(HomePageHtml);
  const size_t Mark = Page.find(LinkCountMark);
  // Only the first mark is replaced; a template without one is returned unchanged.
  if (Mark != std::string::npos) Page.replace(Mark, LinkCountMark.size(), std::to_string(LinkCount));
  return Page;
}

std::string InfoPage(const TStoredLink& Link, std::string_view ShortLink, int64_t Visits, int64_t Now,
                     std::string_view Chart) {
  // Escaped once, then used both as the href value and as the visible text.
  const std::string Address = HtmlEscape(Link.Address);
  std::string Body = "<h1>短网址信息</h1><table>";
  Body += "<tr><td>短网址</td><td>" + HtmlEscape(ShortLink) + "</td></tr>";
  Body += "<tr><td>目标网址</td><td><a id=\"target\" href=\"" + Address + "\" rel=\"noreferrer\">" + Address + "</a></td></tr>";
  Body += "<tr><td>创建时间</td><td id=\"created\">" + UtcTime(Link.CreatedAt) + "</td></tr>";
  Body += "<tr><td>访问次数</td><td id=\"visits\">" + std::to_string(Visits) + "</td></tr>";
  // Zero means that no end is set, here and for MaxVisits below, and the row is left out.
  if (Link.ExpiresAt != 0) Body += "<tr><td>到期时间</td><td id=\"expires\">" + UtcTime(Link.ExpiresAt) + "</td></tr>";
  if (Link.MaxVisits != 0)
    Body += "<tr><td>访问上限</td><td id=\"max-visits\">" + std::to_string(Link.MaxVisits) + " 次</td></tr>";
  const bool Expired = LinkExpired(Link, Visits, Now);
  std::string Closing;
  // Disabled is tested before expired, so a link that is both shows as disabled, with its time and
  // reason.
  if (Link.Disabled()) {
    Body += "<tr><td>状态</td><td id=\"state\">已停用（" + UtcTime(Link.DisabledAt) + "）</td></tr>";
    if (!Link.DisabledReason.empty())
      Body += "<tr><td>停用原因</td><td id=\"reason\">" + HtmlEscape(Link.DisabledReason) + "</td></tr>";
    Closing = "<p>此短网址已停用，不再跳转。</p>";
  } else if (Expired) {
    Body += "<tr><td>状态</td><td id=\"state\">已过期</td></tr>";
    Closing = "<p>此短网址已过期，不再跳转。</p>";
  } else {
    Body += "<tr><td>状态</td><td id=\"state\">正常</td></tr>";
    // Only a working link gets a QR code; 160 lies within the accepted sizes, 64 to 1024.
    Body += "<tr><td>二维码</td><td><img id=\"qr\" src=\"/" + HtmlEscape(Link.Code) +
            "/qr.svg?size=160\" width=\"160\" height=\"160\" alt=\"短网址的二维码\"></td></tr>";
    Closing = "<p>请确认目标网址可信后再打开。</p>";
  }
  Body += "</table><h2 style=\"font-size:16px\">最近 " + std::to_string(ChartDays) + " 天每天的访问次数（UTC）</h2>";
  // Chart goes in unescaped because it is markup; Closing was held back so that it follows the
  // chart.
  Body += Chart;
  Body += Closing;
  return Document("短网址信息", Body);
}

std::string ExpiredPage() {
  return Document("此短网址已过期", "<h1>此短网址已过期</h1><p>这个短网址的有效期已结束，不再跳转。</p><p><a href=\"/\">返回首页</a></p>");
}

std::string DisabledPage(std::string_view Reason) {
  std::string Body = "<h1>此短网址已停用</h1>";
  if (!Reason.empty()) Body += "<p>停用原因：<span id=\"reason\">" + HtmlEscape(Reason) + "</span></p>";
  Body += "<p><a href=\"/\">返回首页</a></p>";
  return Document("此短网址已停用", Body);
}

std::string NotFoundPage() {
  return Document("短网址不存在", "<h1>短网址不存在</h1><p>这个短网址没有找到，请检查输入是否完整。</p><p><a href=\"/\">返回首页</a></p>");
}

std::string VersionPage(std::string_view ClientVersion) {
  return "<html><head><title>" + std::string(ClientVersion) + "</title></head></html>";
}
