// The request-object downloads against the scripted loopback server: exact request bytes, cookies,
// redirects, statuses, body decoding, decompression, stream positions, TLS and the idle hook.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/CodePage.h"
#include "support/CookieLines.h"
#include "support/Paragraphs.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestText.h"
#include "web/download/Download.h"
#include "web/http/IdHTTPStandins.h"
#include "web/MyHTMLUnit.h"

namespace {

// Compared byte for byte in the exact-request tests below, so these two must stay equal to what
// the download code sends by default.
const std::string Agent = "Mozilla/5.0 (Windows NT 6.1; WOW64; rv:36.0) Gecko/20100101 Firefox/36.0";
const std::string Accept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

// UTF-8 form of a UTF-16 text, for trace labels and for comparison with the bytes the server
// recorded. An ASCII text keeps its length, which the Content-Length check of the POST test relies
// on.
std::string Narrow(const std::u16string& Text) { return WideToUtf8(Text); }

// Text download with the window's arguments: no cookie store, transport or compressor.
std::u16string Fetch(TMyHTML& MyHTML, const std::u16string& Url, const std::u16string& Refere = u"",
                     const std::u16string& Post = u"", bool reHead = false, const std::u16string& ContentType = u"",
                     const char16_t* Cookie = nullptr) {
  // The bool in fifth place picks the overload that returns the page as text. With a null pointer
  // there instead, the call goes to the stream overload, which returns a bool.
  return MyHTML.GetWebCode(Url, Refere, Post, Cookie, reHead, nullptr, nullptr, nullptr, ContentType);
}

// gtest builds a new fixture for each test, so scripts, recorded requests and the downloader start
// fresh and a test can count requests from zero. MyHTML is declared after Server and is therefore
// destroyed first, while the server still exists.
class RequestObjectDownload : public ::testing::Test {
protected:
  ScriptedHttpServer Server;
  TMyHTML MyHTML;
};

// Pins the order of the headers as well as their values. With no compressor passed, the request
// asks for identity only, so the server is not invited to compress.
TEST_F(RequestObjectDownload, GetSendsExactlyTheseBytes) {
  Server.Script("/page?q=1", ScriptedReply::Ok("hello"));
  EXPECT_EQ(Fetch(MyHTML, Server.Url16("/page?q=1")), u"hello");
  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_EQ(Server.Requests()[0].Bytes,
            "GET /page?q=1 HTTP/1.1\r\n"
            "Connection: keep-alive\r\n"
            "X-Requested-With: XMLHttpRequest\r\n"
            "Host: " + Server.HostPort() + "\r\n"
            "Accept: " + Accept + "\r\n"
            "Accept-Encoding: identity\r\n"
            "User-Agent: " + Agent + "\r\n"
            "\r\n");
}

TEST_F(RequestObjectDownload, PostSendsExactlyTheseBytes) {
  Server.Script("/index.php?m=api&a=addall", ScriptedReply::Ok("done"));
  const std::u16string Body = u"multiurl=http%3A%2F%2Fa.example%2F&access_type=web";
  // Address, referer and body all carry blanks at their ends, and the expected bytes show them
  // trimmed. Content-Length counts the trimmed body; Body is ASCII, so its count of UTF-16 units
  // equals its count of bytes.
  EXPECT_EQ(Fetch(MyHTML, u"  " + Server.Url16("/index.php?m=api&a=addall") + u"\t", u" http://ref.example/x ",
                  u"\r\n" + Body + u"  "),
            u"done");
  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_EQ(Server.Requests()[0].Bytes,
            "POST /index.php?m=api&a=addall HTTP/1.1\r\n"
            "Content-Length: " + std::to_string(Body.size()) + "\r\n"
            "Connection: keep-alive\r\n"
            "X-Requested-With: XMLHttpRequest\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "Host: " + Server.HostPort() + "\r\n"
            "Accept: " + Accept + "\r\n"
            "Accept-Encoding: identity\r\n"
            "Referer: http://ref.example/x\r\n"
            "User-Agent: " + Agent + "\r\n"
            "\r\n" + Narrow(Body));
}

TEST_F(RequestObjectDownload, PostBodyIsEncodedWithTheAnsiCodePage) {
  Server.Script("/p", ScriptedReply::Ok("ok"));
  Fetch(MyHTML, Server.Url16("/p"), u"", U("name=中文"));
  ASSERT_EQ(Server.Requests().size(), 1u);
  // Two bytes for each Chinese character: 5 for "name=" plus 2 * 2 gives the Content-Length of 9.
  // Sent as UTF-8 the body would take 5 + 2 * 3 = 11 bytes.
  EXPECT_EQ(Server.Requests()[0].Body(), "name=\xD6\xD0\xCE\xC4");
  EXPECT_EQ(Server.Requests()[0].Header("Content-Length"), "9");
}

TEST_F(RequestObjectDownload, StreamDownloadSendsNoRequestedWithAndCompressorAsksForDeflateAndGzip) {
  Server.Script("/s", ScriptedReply::Ok("x"));
  TMemoryStream Stream;
  TIdCompressorZLib ZLib;
  // The stream in fourth place and a null pointer, not a bool, in fifth pick the overload that
  // writes the body to the stream and returns success. Passing a compressor is what changes
  // Accept-Encoding from plain identity to the longer list.
  EXPECT_TRUE(MyHTML.GetWebCode(Server.Url16("/s"), u"", u"", &Stream, nullptr, nullptr, nullptr, &ZLib, u""));
  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_EQ(Server.Requests()[0].Bytes,
            "GET /s HTTP/1.1\r\n"
            "Connection: keep-alive\r\n"
            "Host: " + Server.HostPort() + "\r\n"
            "Accept: " + Accept + "\r\n"
            "Accept-Encoding: deflate, gzip, identity\r\n"
            "User-Agent: " + Agent + "\r\n"
            "\r\n");
}

TEST_F(RequestObjectDownload, RefererIsTrimmedAndLeftOutWhenEmpty) {
  struct Row {
    std::u16string Refere;
    std::string Expected;  // "" = no Referer header
  };
  const Row Rows[] = {
      {u"http://r.example/a", "http://r.example/a"},
      {u"  \t http://r.example/a \r\n", "http://r.example/a"},
      {u"\x01\x1f http://r.example/a\x7f", "http://r.example/a\x7f"},  // 0x7F is above the trimmed range
      {u"", ""},
      {u" \t\r\n ", ""},
  };
  // The fallback answers any target without a script, so all rows can share one path.
  Server.SetFallback([](const RecordedRequest&) { return ScriptedReply::Ok("ok"); });
  for (const Row& R : Rows) {
    SCOPED_TRACE(Narrow(R.Refere));
    // The server keeps recording across the rows, so each row checks that the count grew by
    // exactly one before it reads the last request.
    const size_t Before = Server.Requests().size();
    Fetch(MyHTML, Server.Url16("/r"), R.Refere);
    ASSERT_EQ(Server.Requests().size(), Before + 1);
    const RecordedRequest Seen = Server.Requests().back();
    EXPECT_EQ(Seen.Header("Referer"), R.Expected);
    // Header() gives "" for a header that is absent, so the line above cannot tell a missing
    // Referer from an empty one. Searching the raw head can.
    EXPECT_EQ(Seen.Head().find("Referer:") != std::string::npos, !R.Expected.empty());
  }
}

TEST_F(RequestObjectDownload, ContentTypeRules) {
  struct Row {
    std::u16string Post;
    std::u16string ContentType;
    std::string Method;
    std::string Expected;  // "" = no Content-Type header
  };
  const Row Rows[] = {
      {u"a=1", u"", "POST", "application/x-www-form-urlencoded"},
      {u"a=1", u"application/json", "POST", "application/json"},  // unchanged, no charset added
      {u"", u"text/plain", "GET", "text/plain"},                   // a GET carries it too
      {u"", u"", "GET", ""},
      {u" \r\n\t ", u"", "GET", ""},  // a blank body means GET
  };
  Server.SetFallback([](const RecordedRequest&) { return ScriptedReply::Ok("ok"); });
  for (const Row& R : Rows) {
    SCOPED_TRACE(Narrow(R.Post) + " / " + Narrow(R.ContentType));
    const size_t Before = Server.Requests().size();
    EXPECT_EQ(Fetch(MyHTML, Server.Url16("/c"), u"", R.Post, false, R.ContentType), u"ok");
    ASSERT_EQ(Server.Requests().size(), Before + 1);
    const RecordedRequest Seen = Server.Requests().back();
    // The method follows from the body after trimming: the last row passes a body of blanks and
    // must go out as a GET, without the form content type and, as checked below, without
    // Content-Length.
    EXPECT_EQ(Seen.Method, R.Method);
    EXPECT_EQ(Seen.Header("Content-Type"), R.Expected);
    EXPECT_EQ(Seen.Head().find("Content-Type:") != std::string::npos, !R.Expected.empty());
    EXPECT_EQ(Seen.Head().find("Content-Length:") != std::string::npos, R.Method == "POST");
  }
}

TEST_F(RequestObjectDownload, BlankUrlSendsNothing) {
  Server.Script("/after", ScriptedReply::Ok("after"));
  TMemoryStream Stream("keep");
  // Header text is asked for here, yet the result is wholly empty. A download that was tried and
  // failed gives CR LF in this mode, as the redirect and status tests show, so a caller can see
  // the difference.
  EXPECT_EQ(Fetch(MyHTML, u"", u"", u"a=1", true), u"");
  EXPECT_EQ(Fetch(MyHTML, u" \t\r\n", u"", u"", true), u"");
  EXPECT_FALSE(MyHTML.GetWebCode(u"   ", u"", u"", &Stream, nullptr, nullptr, nullptr, nullptr, u""));
  // A good address but no stream to write to: the call returns false before it connects. The
  // single request counted at the end of the test proves that nothing was sent.
  EXPECT_FALSE(MyHTML.GetWebCode(Server.Url16("/after"), u"", u"", nullptr, nullptr, nullptr, nullptr, nullptr, u""));
  EXPECT_EQ(Stream.Data(), "keep");
  // The first request the server sees is this one.
  EXPECT_EQ(Fetch(MyHTML, Server.Url16("/after")), u"after");
  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_EQ(Server.Requests()[0].Target, "/after");
}

// The caller's own cookie and the one set by the redirect reply must both reach the second hop,
// joined in one Cookie header with the stored cookie ahead of the caller's.
TEST_F(RequestObjectDownload, CookiesOfARedirectReplyGoToTheNextHop) {
  Server.Script("/login", ScriptedReply::Redirect(302, "/home", "Set-Cookie: sid=42; Path=/\r\n"));
  Server.Script("/home", ScriptedReply::Ok("welcome"));
  EXPECT_EQ(Fetch(MyHTML, Server.Url16("/login"), u"", u"", false, u"", u"pref=zh"), u"welcome");
  const std::vector<RecordedRequest> Seen = Server.Requests();
  ASSERT_EQ(Seen.size(), 2u);
  EXPECT_EQ(Seen[0].Header("Cookie"), "pref=zh");
  EXPECT_EQ(Seen[1].Header("Cookie"), "sid=42; pref=zh");
  // libcurl writes its cookie line right after the request line, ahead of the other headers.
  EXPECT_EQ(Seen[1].Head().substr(0, Seen[1].Head().find("Connection:")), "GET /home HTTP/1.1\r\nCookie: sid=42; pref=zh\r\n");
  EXPECT_EQ(Seen[1].Method, "GET");
  // Following a redirect does not make up a Referer: the caller gave none, so the second hop has
  // none.
  EXPECT_EQ(Seen[1].Header("Referer"), "");
}

TEST_F(RequestObjectDownload, SharedCookieStoreCarriesCookiesAcrossCallsAndPrivateStoresDoNot) {
  Server.Script("/set", ScriptedReply::Make("HTTP/1.1 200 OK", "Set-Cookie: token=abc; Path=/\r\n", "set"));
  Server.Script("/use", ScriptedReply::Ok("use"));
  TIdCookieManager Cookies;
  auto WithStore = [&](const char* Path, TIdCookieManager* Store) {
    return MyHTML.GetWebCode(Server.Url16(Path), u"", u"", nullptr, false, Store, nullptr, nullptr, u"");
  };
  // The order of these five calls matters, as the checks below go by index: 0 and 1 run without a
  // shared store, 2 fills the shared one, 3 must send its cookie, and 4 shows that the cookie did
  // not leak into MyHTML itself.
  EXPECT_EQ(WithStore("/set", nullptr), u"set");
  EXPECT_EQ(WithStore("/use", nullptr), u"use");
  EXPECT_EQ(WithStore("/set", &Cookies), u"set");
  EXPECT_EQ(WithStore("/use", &Cookies), u"use");
  EXPECT_EQ(WithStore("/use", nullptr), u"use");
  const std::vector<RecordedRequest> Seen = Server.Requests();
  ASSERT_EQ(Seen.size(), 5u);
  EXPECT_EQ(Seen[1].Head().find("Cookie:"), std::string::npos);  // private store gone with its call
  EXPECT_EQ(Seen[3].Header("Cookie"), "token=abc");
  EXPECT_EQ(Seen[4].Head().find("Cookie:"), std::string::npos);
  ASSERT_EQ(CookieLines(Cookies).size(), 1u);
  // Looks for the name and value fields alone, which stand next to each other with a tab between
  // them, and leaves the rest of the line open.
  EXPECT_NE(CookieLines(Cookies)[0].find("token\tabc"), std::string::npos);
}

// A chain /r1 -> /r2 -> ... -> /rN -> /end.
void ScriptChain(ScriptedHttpServer& Server, int Redirects) {
  // With Redirects = 3 this scripts /r1 to /r2, /r2 to /r3 and /r3 to /end, so reaching the end
  // takes Redirects + 1 requests.
  for (int I = 1; I <= Redirects; ++I)
    Server.Script("/r" + std::to_string(I),
                  ScriptedReply::Redirect(302, I == Redirects ? "/end" : "/r" + std::to_string(I + 1)));
  Server.Script("/end", ScriptedReply::Ok("the end"));
}

TEST_F(RequestObjectDownload, FourteenRedirectsAreFollowed) {
  ScriptChain(Server, 14);
  EXPECT_EQ(Fetch(MyHTML, Server.Url16("/r1")), u"the end");
  // Fourteen redirect replies plus the final page.
  EXPECT_EQ(Server.Requests().size(), 15u);
}

TEST_F(RequestObjectDownload, TheFifteenthRedirectEndsWithoutBodyAndWithoutError) {
  ScriptChain(Server, 15);
  // The limit is not treated as a failure: the result is an empty body, CR LF and the header lines
  // of the redirect that was not followed. A failure would give CR LF alone.
  EXPECT_EQ(Fetch(MyHTML, Server.Url16("/r1"), u"", u"", true),
            u"\r\nLocation: /end\r\nContent-Length: 0\r\n");
  // The same count as with fourteen redirects, but now the fifteenth request is /r15 itself and
  // /end is never asked for.
  EXPECT_EQ(Server.Requests().size(), 15u);
  TMemoryStream Stream("old");
  EXPECT_TRUE(MyHTML.GetWebCode(Server.Url16("/r1"), u"", u"", &Stream, nullptr, nullptr, nullptr, nullptr, u""));
  EXPECT_EQ(Stream.Size(), 0);  // cut back at each redirect followed, nothing written after
}

TEST_F(RequestObjectDownload, RedirectToAnotherSchemeFails) {
  Server.Script("/ftp", ScriptedReply::Redirect(302, "ftp://127.0.0.1/file"));
  Server.Script("/file", ScriptedReply::Redirect(301, "file:///etc/passwd"));
  // CR LF alone is the failed form: the redirect reply did arrive with headers, but none of them
  // are handed on.
  EXPECT_EQ(Fetch(MyHTML, Server.Url16("/ftp"), u"", u"", true), u"\r\n");
  EXPECT_EQ(Fetch(MyHTML, Server.Url16("/file"), u"", u"", true), u"\r\n");
  TMemoryStream Stream;
  EXPECT_FALSE(MyHTML.GetWebCode(Server.Url16("/ftp"), u"", u"", &Stream, nullptr, nullptr, nullptr, nullptr, u""));
  // Read as an address, "mailto:someone@host:port/landed" would be host:port with a user name.
  Server.Script("/mailto", ScriptedReply::Redirect(302, "mailto:someone@" + Server.HostPort() + "/landed"));
  Server.Script("/landed", ScriptedReply::Ok("landed"));
  EXPECT_EQ(Fetch(MyHTML, Server.Url16("/mailto")), u"");
  // The last request is still /mailto, so the address was not rewritten into a request for
  // /landed. An empty result alone would not prove that.
  EXPECT_EQ(Server.Requests().back().Target, "/mailto");
}

TEST_F(RequestObjectDownload, PostRedirectedWith303GoesOnAsGetAnd307KeepsThePost) {
  Server.Script("/p303", ScriptedReply::Redirect(303, "/landing"));
  Server.Script("/p307", ScriptedReply::Redirect(307, "/landing"));
  Server.Script("/landing", ScriptedReply::Ok("landed"));
  EXPECT_EQ(Fetch(MyHTML, Server.Url16("/p303"), u"", u"a=1"), u"landed");
  EXPECT_EQ(Fetch(MyHTML, Server.Url16("/p307"), u"", u"a=1"), u"landed");
  const std::vector<RecordedRequest> Seen = Server.Requests();
  // Two requests per download: 0 and 2 are the redirecting pages, 1 and 3 the landing page, whose
  // method and body show what each status did to the POST.
  ASSERT_EQ(Seen.size(), 4u);
  EXPECT_EQ(Seen[1].Method, "GET");
  EXPECT_EQ(Seen[1].Body(), "");
  EXPECT_EQ(Seen[3].Method, "POST");
  EXPECT_EQ(Seen[3].Body(), "a=1");
}

TEST_F(RequestObjectDownload, StatusRules) {
  struct Row {
    std::string StatusLine;
    bool Success;
  };
  const Row Rows[] = {
      {"HTTP/1.1 200 OK", true},        {"HTTP/1.1 203 Non-Authoritative", true},
      {"HTTP/1.1 404 Not Found", false}, {"HTTP/1.1 500 Internal Server Error", false},
      {"HTTP/1.1 401 Unauthorized", false}, {"HTTP/1.1 302 Found", false},  // 302 without Location
  };
  int Index = 0;
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.StatusLine);
    // A fresh target per row keeps the scripts apart, because a target scripted twice gives its
    // replies in turn. The one reply scripted here serves all three downloads of the row.
    const std::string Target = "/status" + std::to_string(++Index);
    Server.Script(Target, ScriptedReply::Make(R.StatusLine, "", "body"));
    // The server sends a body with error statuses too, but the text download discards it. In the
    // header form a success is body, CR LF and header lines, while a failure drops the headers as
    // well.
    EXPECT_EQ(Fetch(MyHTML, Server.Url16(Target)), R.Success ? u"body" : u"");
    EXPECT_EQ(Fetch(MyHTML, Server.Url16(Target), u"", u"", true),
              R.Success ? u"body\r\nContent-Length: 4\r\n" : u"\r\n");
    TMemoryStream Stream;
    EXPECT_EQ(MyHTML.GetWebCode(Server.Url16(Target), u"", u"", &Stream, nullptr, nullptr, nullptr, nullptr, u""),
              R.Success);
  }
}

TEST_F(RequestObjectDownload, HeaderTextListsTheFinalReplysHeaderLinesAsReceived) {
  Server.Script("/h", ScriptedReply::Redirect(301, "/final", "X-Hop: first\r\n"));
  Server.Script("/final", ScriptedReply::Make("HTTP/1.1 200 OK",
                                              "Content-Type: text/plain\r\nX-Odd:spacing  \r\nset-cookie: a=b\r\n",
                                              "page"));
  // Nothing of the first reply, such as X-Hop, may appear. Letter case, the missing blank after
  // the colon and the trailing blanks are kept as sent. Content-Length stands last because the
  // scripted reply appends it to the given lines.
  EXPECT_EQ(Fetch(MyHTML, Server.Url16("/h"), u"", u"", true),
            u"page\r\nContent-Type: text/plain\r\nX-Odd:spacing  \r\nset-cookie: a=b\r\nContent-Length: 4\r\n");
}

TEST_F(RequestObjectDownload, BodyDecoding) {
  // Builds the expected text with the code page converter itself. It uses EXPECT because ASSERT
  // returns without a value and so cannot stand in a lambda that returns one.
  const auto AsGb18030 = [](const std::string& Bytes) {
    std::u16string Text;
    EXPECT_TRUE(CodePageToWide(Bytes, CP_GB18030, Text));
    return Text;
  };
  // Each repetition is five characters of three bytes, so the loop stops at 334 * 15 = 5010 bytes.
  // That puts the 0xFF added in the last row well past the 4096 bytes the encoding is judged by.
  std::string LongUtf8;
  while (LongUtf8.size() < 5000) LongUtf8 += "中文文本，";
  struct Row {
    const char* Name;
    std::string Body;
    std::u16string Expected;
    std::u16string ExpectedWithHead;  // "" = Expected + CR LF + the header text
  };
  // Rows with NUL bytes give their length, since a string built from the bare literal would stop
  // at the first NUL. For "nul" that is 12 + 1 + 6 + 1 + 6 = 26 bytes, for the UTF-16 rows 18.
  const Row Rows[] = {
      // GB bytes: decoded as GB18030, line breaks as received
      {"gb", "\xD6\xD0\xCE\xC4\xCD\xF8\xD2\xB3\xB2\xE2\xCA\xD4\n\xB5\xDA\xB6\xFE\xD0\xD0\r",
       U("中文网页测试\n第二行\r"), u""},
      // UTF-8 with a byte-order mark and bare LF / CR: every break CR LF, a final CR LF
      {"utf8", "\xEF\xBB\xBF中文网页\n第二行\r第三行", U("中文网页\r\n第二行\r\n第三行\r\n"), u""},
      // the text ends at a NUL
      {"nul", std::string("中文网页\n标题\0后面", 26), U("中文网页\r\n标题\r\n"), u""},
      // Big5 bytes: decoded with code page 950, line breaks as received
      {"big5", "\xA4\xA4\xA4\xE5\xBA\xF4\xAD\xB6\n\xB2\xC4\xA4\x47\xA6\xE6", U("中文網頁\n第二行"), u""},
      // UTF-16 in either byte order, with or without a byte-order mark: CR LF lines as for UTF-8
      {"utf16le", std::string("\xFF\xFE<\0p\0>\0-N\x87\x65\n\0\x51\x7F\x75\x98", 18), U("<p>中文\r\n网页\r\n"), u""},
      {"utf16be", std::string("\0<\0p\0>\x4E-\x65\x87\0\r\0\n\x7F\x51\x98\x75", 18), U("<p>中文\r\n网页\r\n"), u""},
      // called UTF-8 from its first 4096 bytes, then an invalid byte: the GB18030 decoding, no headers
      {"invalid", LongUtf8 + "\xFF", AsGb18030(LongUtf8 + "\xFF"), AsGb18030(LongUtf8 + "\xFF") + u"\r\n"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string Target = std::string("/") + R.Name;
    Server.Script(Target, ScriptedReply::Make("HTTP/1.1 200 OK", "", R.Body));
    EXPECT_EQ(Fetch(MyHTML, Server.Url16(Target)), R.Expected);
    // Content-Length counts the bytes sent, not the decoded characters: for "utf16le" it is 18,
    // byte-order mark included. The "invalid" row needs its own text because its body comes back
    // without any header lines.
    const std::u16string WithHead = R.ExpectedWithHead.empty()
                                        ? R.Expected + u"\r\nContent-Length: " +
                                              AnsiBytesToWide(std::to_string(R.Body.size())) + u"\r\n"
                                        : R.ExpectedWithHead;
    EXPECT_EQ(Fetch(MyHTML, Server.Url16(Target), u"", u"", true), WithHead);
  }
}

// A page in any language, sent as UTF-8, comes back as its text; Chinese sent in GB or Big5 too.
TEST_F(RequestObjectDownload, PagesInEveryLanguageDecodeToTheirText) {
  for (const TParagraph& P : kParagraphs) {
    SCOPED_TRACE(P.Language);
    const std::u16string Text = U(P.Utf8);
    // P must be a reference into the array: the pointer difference gives its index, which makes a
    // distinct target for each paragraph.
    const std::string Target = "/" + std::to_string(&P - kParagraphs);
    Server.Script(Target, ScriptedReply::Ok(std::string("<p>") + P.Utf8 + "</p>"));
    // The extra CR LF comes from the UTF-8 path, which ends each line that way. The GB and Big5
    // pages further down keep their line ends as received, so they are compared without it.
    EXPECT_EQ(Fetch(MyHTML, Server.Url16(Target)), u"<p>" + Text + u"</p>\r\n");
  }
  // Picked by position: the last two entries of kParagraphs must stay Simplified and then
  // Traditional Chinese, or the conversions below would be given text meant for another code page.
  const TParagraph& Simplified = kParagraphs[std::size(kParagraphs) - 2];
  const TParagraph& Traditional = kParagraphs[std::size(kParagraphs) - 1];
  for (const auto& [Paragraph, CodePage] : {std::pair{&Simplified, CP_GBK}, std::pair{&Traditional, CP_BIG5}}) {
    SCOPED_TRACE(CodePage);
    std::string Bytes;
    ASSERT_TRUE(WideToCodePage(U(Paragraph->Utf8), CodePage, Bytes));
    const std::string Target = "/cp" + std::to_string(CodePage);
    Server.Script(Target, ScriptedReply::Ok(Bytes));
    EXPECT_EQ(Fetch(MyHTML, Server.Url16(Target)), U(Paragraph->Utf8));
  }
}

TEST_F(RequestObjectDownload, CompressedBodiesAreInflated) {
  const std::string Page = "<html>" + std::string(3000, 'z') + "</html>";
  Server.Script("/deflate", ScriptedReply::Deflate(Page));
  Server.Script("/gzip", ScriptedReply::Gzip(Page));
  // The first chunk ends after ten bytes, the fixed part of a gzip header, so the decompressor
  // gets a piece without any compressed data and must carry its state over to the next.
  Server.Script("/chunked-gzip", ScriptedReply::Chunked("HTTP/1.1 200 OK", "Content-Encoding: gzip\r\n",
                                                        {GzipBytes(Page).substr(0, 10), GzipBytes(Page).substr(10)}));
  // Deflate data without the zlib wrapper, under the same "deflate" name that /deflate uses. Both
  // forms must inflate to the same page.
  Server.Script("/raw-deflate", ScriptedReply::Make("HTTP/1.1 200 OK", "Content-Encoding: deflate\r\n",
                                                    RawDeflateBytes(Page)));
  TIdCompressorZLib ZLib;
  for (const char* Path : {"/deflate", "/gzip", "/chunked-gzip", "/raw-deflate"}) {
    SCOPED_TRACE(Path);
    EXPECT_EQ(MyHTML.GetWebCode(Server.Url16(Path), u"", u"", nullptr, false, nullptr, nullptr, &ZLib, u""),
              AnsiBytesToWide(Page));
    TMemoryStream Stream;
    EXPECT_TRUE(MyHTML.GetWebCode(Server.Url16(Path), u"", u"", &Stream, nullptr, nullptr, nullptr, &ZLib, u""));
    EXPECT_EQ(Stream.Data(), Page);
  }
  // Without a compressor the bytes are taken as sent.
  TMemoryStream Raw;
  EXPECT_TRUE(MyHTML.GetWebCode(Server.Url16("/gzip"), u"", u"", &Raw, nullptr, nullptr, nullptr, nullptr, u""));
  EXPECT_EQ(Raw.Data(), GzipBytes(Page));
}

TEST_F(RequestObjectDownload, BrokenDeflateIsFetchedAgainUncompressedWithOneDiagnosticsLine) {
  // Two replies for one target are handed out in order: the first request gets the broken data,
  // the repeated one the plain page.
  Server.Script("/z", ScriptedReply::BrokenDeflate());
  Server.Script("/z", ScriptedReply::Ok("plain page"));
  TMemo Memo;
  TMyHTML Logged(&Memo);
  TIdCompressorZLib ZLib;
  // The text of a repeated download ends with one CR LF more than that of a first try, as a
  // comparison with the header test above shows.
  EXPECT_EQ(Logged.GetWebCode(Server.Url16("/z"), u"", u"", nullptr, true, nullptr, nullptr, &ZLib, u""),
            u"plain page\r\nContent-Type: text/html\r\nContent-Length: 10\r\n\r\n");
  ASSERT_EQ(Memo.Lines.Count(), 1);
  EXPECT_EQ(Memo.Lines[0], u"EDecompressionError : ZLib Error (-3)");
  const std::vector<RecordedRequest> Seen = Server.Requests();
  ASSERT_EQ(Seen.size(), 2u);
  EXPECT_EQ(Seen[0].Header("Accept-Encoding"), "deflate, gzip, identity");
  // The second request offers identity alone, although the caller's compressor is still there.
  // Otherwise the server could answer with compressed data again.
  EXPECT_EQ(Seen[1].Header("Accept-Encoding"), "identity");
  // Without a MsgBox the retry still happens; the stream download does not retry.
  Server.Script("/z2", ScriptedReply::BrokenDeflate());
  Server.Script("/z2", ScriptedReply::Ok("second"));
  EXPECT_EQ(MyHTML.GetWebCode(Server.Url16("/z2"), u"", u"", nullptr, false, nullptr, nullptr, &ZLib, u""), u"second");
  Server.Script("/z3", ScriptedReply::BrokenDeflate());
  TMemoryStream Stream;
  // Only the broken reply is scripted for /z3, and the stream form reports failure instead of
  // asking again.
  EXPECT_FALSE(MyHTML.GetWebCode(Server.Url16("/z3"), u"", u"", &Stream, nullptr, nullptr, nullptr, &ZLib, u""));
}

TEST_F(RequestObjectDownload, TruncatedGzipIsAFailureWithoutRetry) {
  // The gzip data stops after 20 bytes, but Content-Length matches those 20. The HTTP transfer is
  // therefore complete, and the fault can be noticed only while inflating.
  Server.Script("/t", ScriptedReply::Make("HTTP/1.1 200 OK", "Content-Encoding: gzip\r\n",
                                          GzipBytes(std::string(1000, 'a')).substr(0, 20)));
  TMemo Memo;
  TMyHTML Logged(&Memo);
  TIdCompressorZLib ZLib;
  EXPECT_EQ(Logged.GetWebCode(Server.Url16("/t"), u"", u"", nullptr, true, nullptr, nullptr, &ZLib, u""), u"\r\n");
  // Unlike the corrupt deflate data above, data that merely ends early writes no diagnostics line
  // and causes no second request.
  EXPECT_EQ(Memo.Lines.Count(), 0);
  EXPECT_EQ(Server.Requests().size(), 1u);
}

TEST_F(RequestObjectDownload, StreamDownloadWritesFromTheStartAndKeepsOldBytesBeyond) {
  const std::string Old(100, 'o');
  const std::string Body = "0123456789012345678901234567890123456789";  // 40 bytes
  Server.Script("/forty", ScriptedReply::Ok(Body));
  TMemoryStream Stream(Old);
  // The position is moved off the start to show that it is ignored: the 40 bytes land at offset 0,
  // the 60 old bytes after them stay, and the position ends at 40, not 117.
  Stream.SetPosition(77);
  EXPECT_TRUE(MyHTML.GetWebCode(Server.Url16("/forty"), u"", u"", &Stream, nullptr, nullptr, nullptr, nullptr, u""));
  EXPECT_EQ(Stream.Data(), Body + Old.substr(40));
  EXPECT_EQ(Stream.Position(), 40);
  // Through a redirect the stream is cut back to its start first.
  Server.Script("/via", ScriptedReply::Redirect(302, "/forty"));
  TMemoryStream Redirected(Old);
  EXPECT_TRUE(MyHTML.GetWebCode(Server.Url16("/via"), u"", u"", &Redirected, nullptr, nullptr, nullptr, nullptr, u""));
  EXPECT_EQ(Redirected.Data(), Body);
  EXPECT_EQ(Redirected.Position(), 40);
}

TEST_F(RequestObjectDownload, ShortOrBrokenBodiesAreFailures) {
  // Announces 50 bytes, sends 9 and closes the connection. Of the chunked replies, /badchunk
  // follows a whole chunk with a size that is not hexadecimal, and /cutchunk announces hex 20,
  // which is 32 bytes, but sends 3.
  Server.Script("/short", ScriptedReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nonly this").ThenClose());
  Server.Script("/badchunk",
                ScriptedReply::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n").ThenClose());
  Server.Script("/cutchunk",
                ScriptedReply::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n20\r\nabc").ThenClose());
  Server.Script("/chunked", ScriptedReply::Chunked("HTTP/1.1 200 OK", "", {"hello ", "chunked ", "world"}));
  for (const char* Path : {"/short", "/badchunk", "/cutchunk"}) {
    SCOPED_TRACE(Path);
    // Bytes that had already arrived, such as the "hello" of /badchunk, are not returned as a
    // partial page.
    EXPECT_EQ(Fetch(MyHTML, Server.Url16(Path), u"", u"", true), u"\r\n");
    TMemoryStream Stream;
    EXPECT_FALSE(MyHTML.GetWebCode(Server.Url16(Path), u"", u"", &Stream, nullptr, nullptr, nullptr, nullptr, u""));
  }
  EXPECT_EQ(Fetch(MyHTML, Server.Url16("/chunked")), u"hello chunked world");
}

TEST_F(RequestObjectDownload, ConnectionRefusedGivesTheEmptyText) {
  EXPECT_EQ(Fetch(MyHTML, U(ClosedUrl("/x")), u"", u"", true), u"\r\n");
}

// Download tells apart what GetWebCode answers alike with the empty text: an empty page, an error
// status, a refused connection, a body that is not what it says; and gives the final address.
TEST_F(RequestObjectDownload, DownloadSaysWhatHappened) {
  std::u16string Refused;
  std::string RefusedHostPort;
  {
    // Lives only for this block: once it is destroyed, nothing listens on its port, and the
    // address copied out of it refuses connections.
    ScriptedHttpServer Gone;
    Refused = Gone.Url16("/x");
    RefusedHostPort = Gone.HostPort();
  }
  Server.Script("/empty", ScriptedReply::Ok(""));
  Server.Script("/missing", ScriptedReply::Make("HTTP/1.1 404 Not Found", "X-Why: gone\r\n", "no such page"));
  Server.Script("/moved", ScriptedReply::Redirect(302, "/page"));
  Server.Script("/page", ScriptedReply::Ok("here"));
  Server.Script("/short", ScriptedReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nonly this").ThenClose());
  struct Row {
    std::u16string Url;
    long Status;
    std::string Error;  // "" for a success
    std::u16string Body;
    std::string Location;
  };
  const Row Rows[] = {
      {Server.Url16("/empty"), 200, "", u"", Server.Url("/empty")},
      {Server.Url16("/missing"), 404, "HTTP 404", u"", Server.Url("/missing")},
      {Server.Url16("/moved"), 200, "", u"here", Server.Url("/page")},
      {Server.Url16("/short"), 0, "transfer closed", u"", Server.Url("/short")},
      {Refused, 0, "cannot connect to " + RefusedHostPort + ": connection refused", u"", Narrow(Refused)},
      {u"  ", 0, "no address", u"", ""},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(Narrow(R.Url));
    TDownloadRequest Request;
    Request.Url = R.Url;
    const TDownloadResult Result = MyHTML.Download(Request);
    EXPECT_EQ(Result.Status, R.Status);
    EXPECT_EQ(Result.Ok(), R.Error.empty());
    // Compares only the beginning, as the message for a cut transfer may go on with details. For a
    // success the prefix is empty and always matches, so the Ok() check above is what guards those
    // rows.
    EXPECT_EQ(Result.Error.substr(0, R.Error.size()), R.Error);
    EXPECT_EQ(Result.Body, R.Body);
    EXPECT_EQ(Narrow(Result.Location), R.Location);
  }
  // A body that is not valid UTF-8 past what the detector reads came all the same, as its ANSI text.
  std::string Chinese;
  while (Chinese.size() < 6000) Chinese += "\xE4\xB8\xAD\xE6\x96\x87 ";  // 中文
  // Each repetition takes 7 bytes, so the text before the fault is 858 * 7 = 6006 bytes long. 0xC3
  // opens a two-byte sequence, but 0x28 cannot continue one.
  Server.Script("/illformed", ScriptedReply::Ok(Chinese + "\xC3\x28"));
  TDownloadRequest IllFormed;
  IllFormed.Url = Server.Url16("/illformed");
  const TDownloadResult AsAnsi = MyHTML.Download(IllFormed);
  EXPECT_TRUE(AsAnsi.Ok()) << AsAnsi.Error;
  EXPECT_EQ(AsAnsi.Body, Fetch(MyHTML, IllFormed.Url));
  EXPECT_FALSE(AsAnsi.Body.empty());
  // The headers are those of the reply that ended the download, an error status included.
  TDownloadRequest Request;
  // GetWebCode drops the headers of an error status, as the status test shows. Download keeps
  // them, and the scripted line comes first.
  Request.Url = Server.Url16("/missing");
  const TDownloadResult Missing = MyHTML.Download(Request);
  ASSERT_FALSE(Missing.Headers.empty());
  EXPECT_EQ(Missing.Headers.front(), u"X-Why: gone");
}

TEST_F(RequestObjectDownload, IdleHookRunsWhileTheDownloadWaits) {
  Server.Script("/slow", ScriptedReply::Ok("late").PauseFirst(500));
  int Calls = 0;
  // The hook holds a reference to the local Calls while MyHTML belongs to the fixture and lives
  // longer, so no download may run through it after this test body returns.
  MyHTML.SetIdleHook([&] { ++Calls; });
  EXPECT_EQ(Fetch(MyHTML, Server.Url16("/slow")), u"late");
  // At that rate about 20 calls are due. The low bound leaves room for a slow or busy machine.
  EXPECT_GE(Calls, 4);  // about one call in 25 ms over 500 ms of silence
}

TEST(RequestObjectTls, VerifiesCertificatesAndTrustsAGivenCa) {
  ScriptedHttpServer Server(/*Tls=*/true);
  Server.SetFallback([](const RecordedRequest&) { return ScriptedReply::Ok("secret"); });
  TMyHTML MyHTML;
  const std::u16string Url = Server.Url16("/tls");
  // The system's CA store does not know the self-signed certificate.
  EXPECT_EQ(MyHTML.GetWebCode(Url, u"", u"", nullptr, false, nullptr, nullptr, nullptr, u""), u"");
  TIdSSLIOHandlerSocketOpenSSL Default;
  EXPECT_EQ(MyHTML.GetWebCode(Url, u"", u"", nullptr, false, nullptr, &Default, nullptr, u""), u"");
  // Neither refused attempt got as far as an HTTP request: the TLS handshake failed first, so the
  // server recorded nothing.
  EXPECT_TRUE(Server.Requests().empty());
  TIdSSLIOHandlerSocketOpenSSL Trusting;
  Trusting.CAFile = Server.CaFile();
  EXPECT_EQ(MyHTML.GetWebCode(Url, u"", u"", nullptr, false, nullptr, &Trusting, nullptr, u""), u"secret");
  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_EQ(Server.Requests()[0].Header("Host"), Server.HostPort());
}

// Sets an environment variable for the life of the object, then puts back what was there.
class TScopedEnv {
public:
  TScopedEnv(const char* AName, const std::string& Value) : Name(AName) {
    // The old value is copied before setenv runs, because setenv may invalidate the pointer that
    // getenv returned. Saved stays empty when the variable was not set, which is not the same as
    // being set to "".
    if (const char* Old = std::getenv(Name)) Saved = Old;
    setenv(Name, Value.c_str(), 1);
  }
  ~TScopedEnv() {
    if (Saved)
      setenv(Name, Saved->c_str(), 1);
    else
      unsetenv(Name);
  }

private:
  // Only the pointer is kept, so the name must outlive the object; the string literals used below
  // do.
  const char* Name;
  std::optional<std::string> Saved;
};

// libcurl's proxy variables are honoured, but loopback addresses never go through a proxy, whatever
// no_proxy names.
TEST(Proxies, HonouredExceptForLoopback) {
  ScriptedHttpServer Proxy, Direct;
  Proxy.SetFallback([](const RecordedRequest&) { return ScriptedReply::Ok("via proxy"); });
  Direct.SetFallback([](const RecordedRequest&) { return ScriptedReply::Ok("direct"); });
  // Set before MyHTML is created and put back, in reverse order, when the test ends. no_proxy
  // names an unrelated host, so it cannot be what keeps the loopback addresses off the proxy.
  const TScopedEnv HttpProxy("http_proxy", Proxy.Url(""));
  const TScopedEnv NoProxy("no_proxy", "example.invalid");
  TMyHTML MyHTML;
  // A name that is not exempt goes to the proxy, which resolves it (nothing is looked up here).
  EXPECT_EQ(Fetch(MyHTML, u"http://shortlink.test/page"), u"via proxy");
  // The shorter overload, without transport and compressor arguments, is checked beside the long
  // one here and in the loop below, so both must follow the same proxy rule.
  EXPECT_EQ(MyHTML.GetWebCode(u"http://shortlink.test/page", u"", u"", nullptr, false, u""), u"via proxy");
  ASSERT_EQ(Proxy.Requests().size(), 2u);
  // A request sent through an HTTP proxy names the full address in its request line instead of the
  // path alone, which proves that it was meant for a proxy.
  EXPECT_EQ(Proxy.Requests()[0].Target, "http://shortlink.test/page");
  EXPECT_EQ(Proxy.Requests()[1].Target, "http://shortlink.test/page");
  // The same server reached by name instead of by number, so the exemption is tested for both
  // spellings of loopback.
  const std::u16string Localhost = AnsiBytesToWide("http://localhost:" + std::to_string(Direct.Port()) + "/");
  for (const std::u16string& Url : {Direct.Url16("/"), Localhost}) {
    SCOPED_TRACE(Narrow(Url));
    EXPECT_EQ(Fetch(MyHTML, Url), u"direct");
    EXPECT_EQ(MyHTML.GetWebCode(Url, u"", u"", nullptr, false, u""), u"direct");
  }
  // Still the two requests from before the loop: none of the four loopback downloads touched the
  // proxy.
  EXPECT_EQ(Proxy.Requests().size(), 2u);
}

}  // namespace
