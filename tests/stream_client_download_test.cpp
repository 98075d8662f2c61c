// The stream-client downloads against the scripted loopback server: exact request bytes, keep-alive
// reuse, relocations and Location, status rules, stream positions, the idle timeout and ForceAbort.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/CodePage.h"
#include "support/TMyHTMLTestAccess.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestText.h"

namespace {

// Each test scripts replies by target on a loopback server, runs a download through the fixture's
// `TMyHTML`, then checks the returned text or stream together with what the server recorded. The
// fixture's two helpers reach the text and the stream overload of `GetWebCode`, and tests read
// status, location and busy state from the underlying client. Requests of one test share that
// client, so connection, timeout and status carry over from call to call and their order matters.
// The last tests add a second thread to abort a running download or collide with it.
const std::string Agent = "Mozilla/5.0 (Windows NT 6.1; WOW64; rv:27.0) Gecko/20100101 Firefox/27.0";
const std::string Accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";

class StreamClientDownload : public ::testing::Test {
protected:
  // With `reHead` set, the text is followed by a line break and the response headers. A failed
  // request then yields a lone "\r\n" instead of an empty string, which the tests use to tell the
  // cases apart.
  std::u16string Fetch(const std::u16string& Url, const std::u16string& Refere = u"", const std::u16string& Post = u"",
                       bool reHead = false) {
    return MyHTML.GetWebCode(Url, Refere, Post, nullptr, reHead, u"");
  }
  bool FetchInto(const std::u16string& Url, TStream* Stream, const std::u16string& Post = u"") {
    // The stream in fourth place selects the overload that returns success as a bool and writes
    // the body into the caller's stream.
    return MyHTML.GetWebCode(Url, u"", Post, Stream, nullptr, u"");
  }
  THttpCli& Client() { return TMyHTMLTestAccess::HttpCli(MyHTML); }

  // Members are destroyed in reverse order, so the client goes away while the server it is
  // connected to still exists.
  ScriptedHttpServer Server;
  TMyHTML MyHTML;
};

TEST_F(StreamClientDownload, GetSendsExactlyTheseBytes) {
  Server.Script("/page?id=7", ScriptedReply::Ok("page"));
  // The blanks and line break around the address are trimmed, and a post text of blanks alone
  // counts as no post, so this goes out as a GET. Neither "c=1" nor "text/plain" shows up in the
  // expected bytes.
  EXPECT_EQ(MyHTML.GetWebCode(u" " + Server.Url16("/page?id=7") + u"\r\n", u"", u"  ", u"c=1", false, u"text/plain"),
            u"page");
  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_EQ(Server.Requests()[0].Bytes,
            "GET /page?id=7 HTTP/1.1\r\n"
            "Accept: " + Accept + "\r\n"
            "User-Agent: " + Agent + "\r\n"
            "Host: " + Server.HostPort() + "\r\n"
            "\r\n");
}

TEST_F(StreamClientDownload, PostSendsExactlyTheseBytesAndKeepsTheRefererAsGiven) {
  Server.Script("/form", ScriptedReply::Ok("posted"));
  // The post text is trimmed but the referer is not. Each Chinese character becomes two bytes,
  // sent raw without percent encoding, so the length is 2 for "q=", 4 for the characters and 4 for
  // "&x=1", 10 in all. The form content type goes out even though "application/json" is passed.
  EXPECT_EQ(MyHTML.GetWebCode(Server.Url16("/form"), u"  http://ref.example/a  ", U(" q=中文&x=1 "), u"c=1", false,
                              u"application/json"),
            u"posted");
  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_EQ(Server.Requests()[0].Bytes,
            "POST /form HTTP/1.1\r\n"
            "Accept: " + Accept + "\r\n"
            "Referer:   http://ref.example/a  \r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "User-Agent: " + Agent + "\r\n"
            "Host: " + Server.HostPort() + "\r\n"
            "Content-Length: 10\r\n"
            "\r\n"
            "q=\xD6\xD0\xCE\xC4&x=1");
}

TEST_F(StreamClientDownload, RefererCannotAddHeaderLines) {
  Server.Script("/r", ScriptedReply::Ok("ok"));
  EXPECT_EQ(Fetch(Server.Url16("/r"), u"http://a/\r\nX-Injected: 1"), u"ok");
  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_EQ(Server.Requests()[0].Header("X-Injected"), "");
  // Only the line break is dropped; the text after it stays, joined to the same header value.
  EXPECT_EQ(Server.Requests()[0].Header("Referer"), "http://a/X-Injected: 1");
}

TEST_F(StreamClientDownload, ThreeRequestsShareOneConnection) {
  Server.SetFallback([](const RecordedRequest& Request) { return ScriptedReply::Ok("page " + Request.Target); });
  EXPECT_EQ(Fetch(Server.Url16("/1")), u"page /1");
  TMemoryStream Stream;
  EXPECT_TRUE(FetchInto(Server.Url16("/2"), &Stream));
  EXPECT_EQ(Fetch(Server.Url16("/3"), u"", u"a=b"), u"page /3");
  EXPECT_EQ(Server.Requests().size(), 3u);
  // A text GET, a stream GET and a POST follow each other here, so neither the overload nor the
  // method may force a new connection.
  EXPECT_EQ(Server.AcceptedConnections(), 1);
}

TEST_F(StreamClientDownload, StatusRules) {
  struct Row {
    std::string StatusLine;
    bool Success;
  };
  // Success is wider than 2xx: 300, 401 and 407 also hand their body to the caller, while the
  // other 4xx and 5xx rows give no text.
  const Row Rows[] = {
      {"HTTP/1.1 200 OK", true},          {"HTTP/1.1 204 No Content", true},
      {"HTTP/1.1 300 Multiple Choices", true}, {"HTTP/1.1 401 Unauthorized", true},
      {"HTTP/1.1 407 Proxy Authentication Required", true},
      {"HTTP/1.1 400 Bad Request", false}, {"HTTP/1.1 404 Not Found", false},
      {"HTTP/1.1 500 Internal Server Error", false},
  };
  int Index = 0;
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.StatusLine);
    const std::string Target = "/s" + std::to_string(++Index);
    // A 204 reply carries no body, so its expected header block ends with a Content-Length of 0.
    const std::string Body = R.StatusLine.find(" 204 ") != std::string::npos ? "" : "the body";
    Server.Script(Target, ScriptedReply::Make(R.StatusLine, "", Body));
    EXPECT_EQ(Fetch(Server.Url16(Target)), R.Success ? AnsiBytesToWide(Body) : u"");
    // For the 200 row this is "the body\r\nHTTP/1.1 200 OK\r\nContent-Length: 8\r\n". A failed row
    // loses both its body and its headers, leaving just the separator.
    EXPECT_EQ(Fetch(Server.Url16(Target), u"", u"", true),
              R.Success ? AnsiBytesToWide(Body + "\r\n" + R.StatusLine + "\r\nContent-Length: " +
                                          std::to_string(Body.size()) + "\r\n")
                        : u"\r\n");
    // "HTTP/1.1 " is nine characters long, so the three digits start at index 9. The code stays
    // readable after a failed download too.
    EXPECT_EQ(Client().StatusCode(), std::stoi(R.StatusLine.substr(9, 3)));
  }
}

TEST_F(StreamClientDownload, TwoRelocationsGiveTheFinalPageAndItsLocation) {
  Server.Script("/old", ScriptedReply::Redirect(301, "/older"));
  // The first relocation is a relative path and this one a full address, so both forms must
  // resolve.
  Server.Script("/older", ScriptedReply::Redirect(302, Server.Url("/new?x=1")));
  Server.Script("/new?x=1", ScriptedReply::Make("HTTP/1.1 200 OK", "X-Final: yes\r\n", "final page"));
  // Only the headers of the last reply are returned; those of the 301 and the 302 do not appear.
  EXPECT_EQ(Fetch(Server.Url16("/old"), u"", u"", true),
            u"final page\r\nHTTP/1.1 200 OK\r\nX-Final: yes\r\nContent-Length: 10\r\n");
  EXPECT_EQ(Client().Location(), Server.Url16("/new?x=1"));
  EXPECT_EQ(Server.Requests().size(), 3u);
  EXPECT_EQ(Server.AcceptedConnections(), 1);
  // A later request starts over from its own address.
  Server.Script("/plain", ScriptedReply::Ok("plain"));
  EXPECT_EQ(Fetch(Server.Url16("/plain")), u"plain");
  EXPECT_EQ(Client().Location(), Server.Url16("/plain"));
}

TEST_F(StreamClientDownload, AtMostFiveRelocations) {
  for (int I = 1; I <= 6; ++I)
    Server.Script("/hop" + std::to_string(I), ScriptedReply::Redirect(302, "/hop" + std::to_string(I + 1)));
  Server.Script("/hop7", ScriptedReply::Ok("arrived"));
  // From /hop2 the relocations lead to /hop3, /hop4, /hop5, /hop6 and /hop7. Starting at /hop1
  // adds one more and passes the limit, which gives an empty result rather than the last page
  // reached.
  EXPECT_EQ(Fetch(Server.Url16("/hop2")), u"arrived");  // five relocations
  EXPECT_EQ(Fetch(Server.Url16("/hop1")), u"");         // six
}

TEST_F(StreamClientDownload, PostRelocatedWith302GoesOnAsGet) {
  Server.Script("/submit", ScriptedReply::Redirect(302, "/thanks"));
  Server.Script("/thanks", ScriptedReply::Ok("thanks"));
  EXPECT_EQ(Fetch(Server.Url16("/submit"), u"", u"a=1"), u"thanks");
  const std::vector<RecordedRequest> Seen = Server.Requests();
  ASSERT_EQ(Seen.size(), 2u);
  EXPECT_EQ(Seen[0].Method, "POST");
  // The second request must drop the content type and length along with the body, so the whole
  // request is compared.
  EXPECT_EQ(Seen[1].Bytes, "GET /thanks HTTP/1.1\r\nAccept: " + Accept + "\r\nUser-Agent: " + Agent +
                               "\r\nHost: " + Server.HostPort() + "\r\n\r\n");
}

TEST_F(StreamClientDownload, OnlyHttpAddressesAreServed) {
  ScriptedHttpServer Tls(/*Tls=*/true);
  Tls.SetFallback([](const RecordedRequest&) { return ScriptedReply::Ok("secret"); });
  EXPECT_EQ(Fetch(Tls.Url16("/x"), u"", u"", true), u"\r\n");
  // The client sets 501 itself; the check at the end of the test shows that the TLS server never
  // received a request.
  EXPECT_EQ(Client().StatusCode(), 501);
  // A relocation to a refused scheme leaves the status the client refuses it with.
  Server.Script("/to-https", ScriptedReply::Redirect(302, Tls.Url("/x")));
  Server.Script("/to-ftp", ScriptedReply::Redirect(302, "ftp://127.0.0.1/x"));
  EXPECT_EQ(Fetch(Server.Url16("/to-https")), u"");
  EXPECT_EQ(Client().StatusCode(), 501);
  EXPECT_EQ(Fetch(Server.Url16("/to-ftp")), u"");
  EXPECT_EQ(Client().StatusCode(), 501);
  // Several of these have no "//" after the colon. They must still be recognised as other schemes
  // and not be resolved as paths relative to the current page. The upper-case HTTPS is refused
  // like the lower-case one.
  for (const char* Location : {"mailto:a@example.invalid", "javascript:void(0)", "skype:someone?call",
                               "file:///etc/passwd", "HTTPS://127.0.0.1/x", "gopher:"}) {
    SCOPED_TRACE(Location);
    Server.Script("/to-other", ScriptedReply::Redirect(302, Location));
    EXPECT_EQ(Fetch(Server.Url16("/to-other")), u"");
    EXPECT_EQ(Client().StatusCode(), 501);
  }
  // Read as an address, "mailto:someone@host:port/landed" would be host:port with a user name.
  Server.Script("/mailto", ScriptedReply::Redirect(302, "mailto:someone@" + Server.HostPort() + "/landed"));
  // This target is scripted so that a misread address would return "landed" and fail the checks
  // below visibly.
  Server.Script("/landed", ScriptedReply::Ok("landed"));
  EXPECT_EQ(Fetch(Server.Url16("/mailto")), u"");
  EXPECT_EQ(Server.Requests().back().Target, "/mailto");
  TMemoryStream Stream;
  EXPECT_FALSE(FetchInto(Tls.Url16("/x"), &Stream));
  EXPECT_TRUE(Tls.Requests().empty());
}

TEST_F(StreamClientDownload, BlankUrlSendsNothing) {
  Server.Script("/after", ScriptedReply::Ok("after"));
  TMemoryStream Stream("keep");
  // A blank address gives a truly empty string even with headers requested, unlike a request that
  // fails, which gives "\r\n".
  EXPECT_EQ(Fetch(u"", u"", u"", true), u"");
  EXPECT_EQ(Fetch(u" \t\r\n ", u"", u"a=1", true), u"");
  EXPECT_FALSE(FetchInto(u"  ", &Stream));
  // A null stream is rejected before anything is sent, although the address is valid.
  EXPECT_FALSE(FetchInto(Server.Url16("/after"), nullptr));
  EXPECT_EQ(Stream.Data(), "keep");
  EXPECT_EQ(Fetch(Server.Url16("/after")), u"after");
  // The one real request comes last, so a count of one proves that none of the earlier calls
  // reached the server, including the null-stream call to this same target.
  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_EQ(Server.Requests()[0].Target, "/after");
}

TEST_F(StreamClientDownload, BodiesAreDecodedLikeTheOtherTextDownloads) {
  Server.Script("/gb", ScriptedReply::Ok("\xD6\xD0\xCE\xC4\xCD\xF8\xD2\xB3\n"));
  Server.Script("/utf8", ScriptedReply::Ok("\xEF\xBB\xBF中文网页\n第二行"));
  Server.Script("/big5", ScriptedReply::Ok("\xA4\xA4\xA4\xE5\xBA\xF4\xAD\xB6\n"));
  const std::u16string Utf16 = U("<p>中文</p>\n<p>网页</p>");
  // The length is passed explicitly because the ASCII characters contain zero bytes in UTF-16,
  // which would end a C string early. No byte order mark is sent, so the encoding has to be
  // recognised from the content.
  Server.Script("/utf16le", ScriptedReply::Ok(std::string(reinterpret_cast<const char*>(Utf16.data()), 2 * Utf16.size())));
  // A single accented letter is the only hint of UTF-8 here, as there is no byte order mark.
  Server.Script("/italian", ScriptedReply::Ok("Incolla gli indirizzi, poi premi il pulsante: è facile."));
  // Line ends depend on the encoding found: the GB and Big5 texts keep their bare "\n", while the
  // UTF-8 and UTF-16 texts get "\r\n" for each line, including one added after the last.
  EXPECT_EQ(Fetch(Server.Url16("/gb")), U("中文网页\n"));
  EXPECT_EQ(Fetch(Server.Url16("/utf8")), U("中文网页\r\n第二行\r\n"));
  EXPECT_EQ(Fetch(Server.Url16("/big5")), U("中文網頁\n"));
  EXPECT_EQ(Fetch(Server.Url16("/utf16le")), U("<p>中文</p>\r\n<p>网页</p>\r\n"));
  EXPECT_EQ(Fetch(Server.Url16("/italian")), U("Incolla gli indirizzi, poi premi il pulsante: è facile.\r\n"));
}

TEST_F(StreamClientDownload, StreamIsWrittenAtItsPositionAndRewoundOnlyOnSuccess) {
  Server.Script("/ok", ScriptedReply::Ok("NEW"));
  Server.Script("/missing", ScriptedReply::Make("HTTP/1.1 404 Not Found", "", "gone"));
  TMemoryStream Stream("0123456789");
  Stream.SetPosition(4);
  EXPECT_TRUE(FetchInto(Server.Url16("/ok"), &Stream));
  // Writing starts at position 4, so "NEW" replaces "456" and the bytes on both sides stay.
  EXPECT_EQ(Stream.Data(), "0123NEW789");
  EXPECT_EQ(Stream.Position(), 0);
  Stream.SetPosition(8);
  EXPECT_FALSE(FetchInto(Server.Url16("/missing"), &Stream));
  // The body of a failed reply is written as well: "gone" starts at 8, replaces "89" and extends
  // the stream to 12 bytes, where the position stays. Callers cannot assume an untouched stream
  // after a failure.
  EXPECT_EQ(Stream.Data(), "0123NEW7gone");
  EXPECT_EQ(Stream.Position(), 12);
}

TEST_F(StreamClientDownload, SilenceLongerThanTheTimeoutFails) {
  Client().Limits.StallTimeoutMs = 300;
  Server.Script("/silent", ScriptedReply::Ok("too late").PauseFirst(3000));
  Server.Script("/stall", ScriptedReply::Ok(std::string(100, 'x')).StallAfter(50, 3000));
  Server.Script("/fine", ScriptedReply::Ok("fine").PauseFirst(100));
  EXPECT_EQ(Fetch(Server.Url16("/silent"), u"", u"", true), u"\r\n");
  TMemoryStream Stream;
  EXPECT_FALSE(FetchInto(Server.Url16("/stall"), &Stream));
  EXPECT_EQ(Fetch(Server.Url16("/fine")), u"fine");
}

TEST_F(StreamClientDownload, ForceAbortFromAnotherThreadStopsTheDownload) {
  Server.Script("/hang", ScriptedReply::Ok("never").PauseFirst(10000));
  Server.Script("/next", ScriptedReply::Ok("next"));
  std::thread Aborter([&] {
    // Waiting until the server has the request, and then a little longer, makes the abort hit a
    // client that is waiting for its reply.
    if (Server.WaitForRequests(1, 5000)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      MyHTML.ForceAbort();
    }
  });
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(Fetch(Server.Url16("/hang"), u"", u"", true), u"\r\n");
  Aborter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(8));  // not the server's 10 s
  // The client is usable again, and an abort of the idle client does not reach the next request.
  MyHTML.ForceAbort();
  EXPECT_EQ(Fetch(Server.Url16("/next")), u"next");
}

// An abort that comes as soon as the client counts as busy is kept: the download fails instead of
// waiting out the server's pause and returning its page.
TEST_F(StreamClientDownload, ForceAbortRightAfterTheClientTurnsBusyIsKept) {
  // The pause keeps the client busy long enough for the polling loop below to notice it; without
  // the abort, each round would end with "late".
  Server.SetFallback([](const RecordedRequest&) { return ScriptedReply::Ok("late").PauseFirst(1500); });
  // The abort races with the start of the request, so several rounds give the timing more chances
  // to vary.
  for (int Round = 0; Round < 5; ++Round) {
    SCOPED_TRACE(Round);
    std::u16string Result = u"unset";
    std::thread Runner([&] { Result = Fetch(Server.Url16("/p" + std::to_string(Round))); });
    while (!Client().IsBusy()) std::this_thread::yield();
    MyHTML.ForceAbort();
    Runner.join();
    // The result is read only after the join, so the two threads never touch it at once. Starting
    // from "unset" makes the empty string proof that the download returned it.
    EXPECT_EQ(Result, u"");
  }
}

// Each POST sends its own body, also on a connection that carried other requests before.
TEST_F(StreamClientDownload, EachPostSendsItsOwnBody) {
  Server.SetFallback([](const RecordedRequest&) { return ScriptedReply::Ok("ok"); });
  EXPECT_EQ(Fetch(Server.Url16("/a"), u"", u"first=1"), u"ok");
  EXPECT_EQ(Fetch(Server.Url16("/b")), u"ok");
  // This body is longer than the first, 9 bytes against 7, so a length left over from the first
  // POST would cut it to "second=".
  EXPECT_EQ(Fetch(Server.Url16("/c"), u"", u"second=22"), u"ok");
  const std::vector<RecordedRequest> Seen = Server.Requests();
  ASSERT_EQ(Seen.size(), 3u);
  EXPECT_EQ(Seen[0].Body(), "first=1");
  EXPECT_EQ(Seen[1].Method, "GET");
  EXPECT_EQ(Seen[1].Body(), "");
  EXPECT_EQ(Seen[2].Body(), "second=22");
  EXPECT_EQ(Server.AcceptedConnections(), 1);
}

TEST_F(StreamClientDownload, ASecondDownloadWhileOneRunsFailsAndStopsTheFirst) {
  Server.Script("/hang", ScriptedReply::Ok("never").PauseFirst(10000));
  Server.Script("/other", ScriptedReply::Ok("other"));
  std::u16string First = u"unset";
  std::thread Runner([&] { First = Fetch(Server.Url16("/hang")); });
  // The second download may start only once the first is known to be in progress.
  ASSERT_TRUE(Server.WaitForRequests(1, 5000));
  // The overlapping call fails at once without sending anything, and it also ends the running
  // download, so callers must run downloads on one object one after another.
  EXPECT_EQ(Fetch(Server.Url16("/other"), u"", u"", true), u"\r\n");
  Runner.join();
  EXPECT_EQ(First, u"");
  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_EQ(Server.Requests()[0].Target, "/hang");
}

}  // namespace
