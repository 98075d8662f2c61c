// TLS of the stream client and its parallel fetches: the certificate checks and their one-line
// reasons, the settings that trust a private authority or turn the checks off, and peers that break
// the handshake or misbehave after it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/BrokenTlsPeer.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestCertificates.h"
#include "web/http/HttpCli.h"
#include "web/http/HttpError.h"
#include "web/http/MultiFetch.h"
#include "web/MyHTMLUnit.h"
#include "web/download/Download.h"

namespace {

using Clock = std::chrono::steady_clock;

std::u16string Wide(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }

// A stream client that speaks TLS and trusts the test authority.
void TrustTestAuthority(THttpCli& Client) {
  Client.RequestVer = "1.1";
  Client.Agent = u"tester";
  Client.Tls.Enabled = true;
  Client.Tls.Certificates.CAFile = TTestCertificates::Get().CaFile;
}

// GETs Url; the body, or "failed: <why>".
std::string Get(THttpCli& Client, const std::string& Url) {
  TMemoryStream Body;
  Client.URL = Wide(Url);
  Client.RcvdStream = &Body;
  try {
    Client.Get();
  } catch (const EHttpError& Error) {
    Client.RcvdStream = nullptr;
    return std::string("failed: ") + Error.what();
  }
  Client.RcvdStream = nullptr;
  return Body.Data();
}

TEST(StreamClientTls, OffByDefaultAndOnWhenAsked) {
  ScriptedHttpServer Server(/*Tls=*/true);
  Server.SetFallback([](const RecordedRequest&) { return ScriptedReply::Ok("secret"); });
  THttpCli Client;
  EXPECT_EQ(Get(Client, Server.Url("/a")), "failed: refused scheme: https");
  EXPECT_EQ(Client.StatusCode(), 501);
  EXPECT_TRUE(Server.Requests().empty());

  TrustTestAuthority(Client);
  EXPECT_EQ(Get(Client, Server.Url("/a")), "secret");
  EXPECT_EQ(Get(Client, Server.Url("/b")), "secret");
  // The certificate names localhost too, and the client keeps its connection between requests.
  const std::string Localhost = "https://localhost:" + std::to_string(Server.Port()) + "/c";
  EXPECT_EQ(Get(Client, Localhost), "secret");
  ASSERT_EQ(Server.Requests().size(), 3u);
  EXPECT_EQ(Server.Requests()[1].Connection, Server.Requests()[0].Connection);
  EXPECT_EQ(Server.Requests()[0].Head(),
            "GET /a HTTP/1.1\r\nAccept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\nUser-Agent: tester\r\n"
            "Host: " + Server.HostPort() + "\r\n\r\n");
}

// Each bad certificate fails with its reason before any request goes out, and is taken with the
// checks off.
TEST(StreamClientTls, EachBadCertificateFailsWithItsReason) {
  const TTestCertificates& Certs = TTestCertificates::Get();
  struct Row {
    const char* Name;
    const TTestIdentity& Identity;
    bool TrustAuthority;
    const char* Reason;
  };
  const Row Rows[] = {
      {"an authority the system does not know", Certs.Server, false, "certificate not trusted"},
      {"self-signed", Certs.SelfSigned, true, "certificate not trusted"},
      {"another host's", Certs.OtherHost, true, "certificate is for another host"},
      {"expired", Certs.Expired, true, "certificate expired"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    ScriptedHttpServer Server(R.Identity);
    Server.SetFallback([](const RecordedRequest&) { return ScriptedReply::Ok("page"); });
    THttpCli Client;
    TrustTestAuthority(Client);
    if (!R.TrustAuthority) Client.Tls.Certificates.CAFile.clear();
    EXPECT_EQ(Get(Client, Server.Url("/p")), std::string("failed: ") + R.Reason);
    EXPECT_EQ(Client.LastError(), R.Reason);
    EXPECT_TRUE(Server.Requests().empty());

    Client.Tls.Certificates.VerifyPeer = false;
    EXPECT_EQ(Get(Client, Server.Url("/p")), "page");
    // Checks on again: the connection made without them is not taken for a checked one.
    Client.Tls.Certificates.VerifyPeer = true;
    EXPECT_EQ(Get(Client, Server.Url("/p")), std::string("failed: ") + R.Reason);
  }
}

// A CA file and a folder of authorities add up: each trusts its own servers, the one does not replace
// the other (as the system's folder stays beside a CA file).
TEST(StreamClientTls, AnAuthorityFileAndAFolderAddUp) {
  const TTestCertificates& Certs = TTestCertificates::Get();
  const std::string Folder = Certs.Folder + "/authorities";
  ASSERT_EQ(std::system(("mkdir -p " + Folder + " && cp " + Certs.SelfSigned.CertificateFile + " " + Folder +
                         " && openssl rehash " + Folder + " >/dev/null 2>&1")
                            .c_str()),
            0);
  ScriptedHttpServer Signed(Certs.Server), Self(Certs.SelfSigned);
  for (ScriptedHttpServer* Server : {&Signed, &Self})
    Server->SetFallback([](const RecordedRequest&) { return ScriptedReply::Ok("page"); });
  THttpCli Client;
  TrustTestAuthority(Client);
  Client.Tls.Certificates.CAPath = Folder;
  EXPECT_EQ(Get(Client, Signed.Url("/")), "page");
  EXPECT_EQ(Get(Client, Self.Url("/")), "page");
  Client.Tls.Certificates.CAFile.clear();
  EXPECT_EQ(Get(Client, Signed.Url("/")), "failed: certificate not trusted");
  EXPECT_EQ(Get(Client, Self.Url("/")), "page");
}

TEST(StreamClientTls, AMissingAuthorityFileFailsTheRequest) {
  ScriptedHttpServer Server(/*Tls=*/true);
  THttpCli Client;
  TrustTestAuthority(Client);
  Client.Tls.Certificates.CAFile = TTestCertificates::Get().Folder + "/missing.pem";
  EXPECT_EQ(Get(Client, Server.Url("/p")), "failed: cannot read the trusted certificate authorities");
}

// Relocations between the schemes are followed both ways when TLS is on; without it the relocation
// to https fails as the scheme is refused.
TEST(StreamClientTls, RelocationsCrossTheSchemes) {
  ScriptedHttpServer Plain;
  ScriptedHttpServer Secure(/*Tls=*/true);
  Plain.Script("/start", ScriptedReply::Redirect(301, Secure.Url("/secure")));
  Secure.Script("/secure", ScriptedReply::Redirect(302, Plain.Url("/end")));
  Plain.Script("/end", ScriptedReply::Ok("end"));
  THttpCli Client;
  TrustTestAuthority(Client);
  EXPECT_EQ(Get(Client, Plain.Url("/start")), "end");
  EXPECT_EQ(Client.Location(), Wide(Plain.Url("/end")));
  Client.Tls.Enabled = false;
  EXPECT_EQ(Get(Client, Plain.Url("/start")), "failed: refused scheme: https");
}

// Peers that break the handshake, or break HTTP once it is done, fail within the client's limits,
// and the client then fetches a sound page.
TEST(StreamClientTls, HostilePeersFailInBoundedTime) {
  ScriptedHttpServer Sound(/*Tls=*/true);
  Sound.Script("/fine", ScriptedReply::Ok("fine"));
  Sound.Script("/garbage", ScriptedReply::Raw("\x01\x02 no HTTP here\r\n\r\n").ThenClose());
  Sound.Script("/endless", ScriptedReply::EndlessBody());
  Sound.Script("/silent", ScriptedReply::Silent());
  TBrokenTlsPeer Closes(TBrokenTlsPeer::TMode::Close);
  TBrokenTlsPeer Stalls(TBrokenTlsPeer::TMode::Silent);
  TBrokenTlsPeer Garbles(TBrokenTlsPeer::TMode::Garbage);
  struct Row {
    const char* Name;
    std::string Url;
    std::string Failure;  // the start of the reason
  };
  const Row Rows[] = {
      {"closes in the handshake", Closes.Url("/"), "TLS handshake failed"},
      {"stalls in the handshake", Stalls.Url("/"), "TLS handshake failed: timed out"},
      {"answers the hello with plain HTTP", Garbles.Url("/"), "TLS handshake failed"},
      {"garbage after the handshake", Sound.Url("/garbage"), ""},
      {"a body without end", Sound.Url("/endless"), "the reply's body is larger than allowed"},
      {"silence after the request", Sound.Url("/silent"), "timed out"},
  };
  THttpCli Client;
  TrustTestAuthority(Client);
  Client.Limits.StallTimeoutMs = 500;
  Client.Limits.MaxBodySize = 1 << 20;
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    const auto Start = Clock::now();
    const std::string Got = Get(Client, R.Url);
    EXPECT_LT(Clock::now() - Start, std::chrono::seconds(5));
    EXPECT_EQ(Got.substr(0, 8 + R.Failure.size()), "failed: " + R.Failure);
    EXPECT_EQ(Get(Client, Sound.Url("/fine")), "fine");
  }
  // The page time-out ends a stalled handshake too, when it comes first.
  Client.Limits.StallTimeoutMs = 30000;
  Client.Limits.TotalTimeoutMs = 400;
  const auto Start = Clock::now();
  EXPECT_EQ(Get(Client, Stalls.Url("/")), "failed: TLS handshake failed: the download took too long");
  EXPECT_LT(Clock::now() - Start, std::chrono::seconds(5));
}

// The parallel fetches check certificates as the client they copy, and resume one TLS session
// instead of making a full handshake for each connection.
TEST(MultiFetchTls, ChecksCertificatesAndFetches) {
  ScriptedHttpServer Server(/*Tls=*/true);
  Server.SetFallback([](const RecordedRequest& Request) { return ScriptedReply::Ok("page " + Request.Target); });
  ScriptedHttpServer Wrong(TTestCertificates::Get().OtherHost);
  THttpCli Model;
  TrustTestAuthority(Model);
  TMultiFetch Fetch(Model, 5);
  for (uint64_t Tag = 0; Tag < 4; ++Tag) Fetch.Start(Wide(Server.Url("/p" + std::to_string(Tag))), u"", Tag);
  Fetch.Start(Wide(Wrong.Url("/w")), u"", 9);
  std::vector<std::string> Seen(10);
  TFetchResult Done;
  while (Fetch.Running() > 0)
    if (Fetch.Next(Done, 5000)) Seen[Done.Tag] = Done.Ok ? Done.Body.Data() : "failed: " + Done.Error;
  for (uint64_t Tag = 0; Tag < 4; ++Tag) EXPECT_EQ(Seen[Tag], "page /p" + std::to_string(Tag));
  EXPECT_EQ(Seen[9], "failed: certificate is for another host");
  EXPECT_TRUE(Wrong.Requests().empty());
}

// The toolkit: its stream client keeps refusing https:// until SetTls turns TLS on; one set of
// certificate rules serves the stream client and every request-object download given no transport.
TEST(ToolkitTls, StreamClientOffByDefaultAndOneSetOfRulesForEveryDownload) {
  ScriptedHttpServer Site(/*Tls=*/true);
  Site.SetFallback([](const RecordedRequest& Request) {
    return ScriptedReply::Ok(Request.Target == "/index.html" ? "<a href=\"a.html\">a</a>" : "page");
  });
  const std::u16string Page = Wide(Site.Url("/a.html"));
  TMyHTML Toolkit;
  EXPECT_FALSE(Toolkit.Tls().Enabled);
  EXPECT_EQ(Toolkit.GetWebCode(Page, u"", u"", nullptr, false, u""), u"");
  TStringList Found;
  Toolkit.CrawlWebPage(Wide(Site.Url("/index.html")), u"", &Found, nullptr, nullptr, nullptr, nullptr, 0, 0);
  EXPECT_TRUE(Site.Requests().empty());
  // The request-object downloads speak TLS all the same, checking against the system's store.
  TDownloadRequest Request;
  Request.Url = Page;
  EXPECT_EQ(Toolkit.Download(Request).Error, "certificate not trusted");

  TTlsSettings Tls;
  Tls.Enabled = true;
  Tls.Certificates.CAFile = TTestCertificates::Get().CaFile;
  Toolkit.SetTls(Tls);
  EXPECT_EQ(Toolkit.GetWebCode(Page, u"", u"", nullptr, false, u""), u"page");
  EXPECT_EQ(Toolkit.Download(Request).Body, u"page");
  EXPECT_EQ(Toolkit.GetWebCode(Page, u"", u"", nullptr, false, nullptr, nullptr, nullptr, u""), u"page");
  // A transport of the caller's own is used as given.
  TIdSSLIOHandlerSocketOpenSSL Own;
  EXPECT_EQ(Toolkit.GetWebCode(Page, u"", u"", nullptr, false, nullptr, &Own, nullptr, u""), u"");
  Found.Clear();
  Toolkit.CrawlWebPage(Wide(Site.Url("/index.html")), u"", &Found, nullptr, nullptr, nullptr, nullptr, 0, 0);
  EXPECT_GE(Found.IndexOf(Page), 0);
  EXPECT_EQ(Site.Requests().back().Target, "/a.html");
  EXPECT_TRUE(IsTlsFailure("certificate expired"));
  EXPECT_TRUE(IsTlsFailure("TLS handshake failed: timed out"));
  EXPECT_FALSE(IsTlsFailure("HTTP 404"));
}

}  // namespace
