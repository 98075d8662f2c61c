/*
 * Holds test scenarios that drive running service processes from outside: over HTTP with
 * HttpTestClient, and through the service's command line, which Admin runs against the same
 * database. A scenario changes links or keys by one way and checks what the other way shows, in
 * one scenario across two instances. Codes and keys are not known beforehand, so later steps take
 * them from earlier replies and the order of the steps matters. A failed ASSERT_ macro leaves only
 * the scenario function it is in, not the test that called it.
 */
#include "OpsScenarios.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "service/LinkCodes.h"
#include "support/PostgresServer.h"  // RunProgram

namespace http = boost::beast::http;

// Puts --db and the database before the subcommand. The text that comes back keeps its line end,
// which callers compare or cut off.
std::string Admin(const std::string& Db, const std::vector<std::string>& Args) {
  std::vector<std::string> All = {"--db", Db};
  All.insert(All.end(), Args.begin(), Args.end());
  return RunProgram(SHORTLINK_SERVICE_PATH, All);
}

// Asks again every 20 ms until the status fits or the time is up, since a change made in the
// database may reach an instance late. It asks at least once, even when Within is 0, and returns
// the last reply either way, so the caller must check the status itself.
HttpReply AwaitStatus(int Port, const std::string& Target, unsigned Status, std::chrono::milliseconds Within) {
  const auto Deadline = std::chrono::steady_clock::now() + Within;
  for (;;) {
    HttpReply Reply = HttpGet(Port, Target);
    if (Reply.result_int() == Status || std::chrono::steady_clock::now() >= Deadline) return Reply;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Makes two links on First, then stops and restarts one by the command line alone, so neither
// instance learns of it from an HTTP request. Both must follow the change, and the second link
// must stay as it was.
void DisableAndEnableAcrossInstances(const ServiceProcess& First, const ServiceProcess& Second, const std::string& Db) {
  const std::string Phish = "http://phish.example/login?next=%2F", Fine = "http://fine.example/";
  const std::vector<std::string> Made = ReplyLines(HttpPost(First.Port(), AddAllTarget, BulkBody({Phish, Fine})).body());
  ASSERT_EQ(Made.size(), 2u);
  const std::string Code = CodeOf(Made[0]);
  // Both instances have answered the link before it is stopped (a cache of theirs would hold it).
  ASSERT_EQ(HttpGet(First.Port(), "/" + Code).result_int(), 302u);
  ASSERT_EQ(HttpGet(Second.Port(), "/" + Code).result_int(), 302u);

  EXPECT_EQ(Admin(Db, {"links", "disable", Code, "--reason", "钓鱼网站 <b>"}), "disabled " + Code + "\n");
  for (const ServiceProcess* Instance : {&Second, &First}) {
    const HttpReply Gone = AwaitStatus(Instance->Port(), "/" + Code, 410);
    EXPECT_EQ(Gone.result_int(), 410u) << "not seen within 1 s";
    EXPECT_NE(Gone.body().find("此短网址已停用"), std::string::npos) << Gone.body();
    // The reason went in as plain text and must come out escaped in the page, or its angle
    // brackets would act as markup. The command line further down prints it unescaped.
    EXPECT_NE(Gone.body().find("钓鱼网站 &lt;b&gt;"), std::string::npos) << Gone.body();
    // A missing field reads as an empty string, so this checks that a stopped link sends no
    // redirect address.
    EXPECT_EQ(Gone[http::field::location], "");
  }
  const HttpReply Info = HttpGet(Second.Port(), "/" + Code + "+");
  EXPECT_EQ(Info.result_int(), 200u);
  EXPECT_NE(Info.body().find("已停用"), std::string::npos) << Info.body();
  EXPECT_NE(Info.body().find("<td id=\"reason\">钓鱼网站 &lt;b&gt;</td>"), std::string::npos) << Info.body();

  // The address keeps its stopped link, whichever instance is asked; the other keeps its code.
  const std::vector<std::string> Again =
      ReplyLines(HttpPost(Second.Port(), AddAllTarget, BulkBody({Fine, Phish, Phish})).body());
  // Replies follow the order of the request, with one line for each address even when it repeats.
  // Fine got its code on First, so here only the part before the code is Second's.
  EXPECT_EQ(Again, (std::vector<std::string>{Second.Url("/") + CodeOf(Made[1]), "已停用: " + Phish, "已停用: " + Phish}));
  const std::string Shown = Admin(Db, {"links", "show", Code});
  EXPECT_NE(Shown.find("address: " + Phish + "\n"), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("state: disabled\n"), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("reason: 钓鱼网站 <b>\n"), std::string::npos) << Shown;
  const std::string Listed = Admin(Db, {"links", "list", "--search", "phish.example", "--format", "jsonl"});
  EXPECT_NE(Listed.find("\"state\":\"disabled\""), std::string::npos) << Listed;
  // One line means that asking for the address again added no second link.
  EXPECT_EQ(std::count(Listed.begin(), Listed.end(), '\n'), 1) << Listed;

  EXPECT_EQ(Admin(Db, {"links", "enable", Code}), "enabled " + Code + "\n");
  for (const ServiceProcess* Instance : {&First, &Second}) {
    const HttpReply Back = AwaitStatus(Instance->Port(), "/" + Code, 302);
    EXPECT_EQ(Back.result_int(), 302u) << "not seen within 1 s";
    // The address must come back unchanged, with %2F still encoded.
    EXPECT_EQ(Back[http::field::location], Phish);
  }
}

// An empty Key leaves the Authorization header out altogether. The service tells that apart from a
// header with an empty key: KeysLetOtherClientsCreate expects 403 for the first and 401 for the
// second.
HttpReply PostJson(int Port, const std::string& Body, const std::string& Key) {
  HttpTestClient Client(Port);
  std::string Request = "POST /api/v1/links HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Connection: close\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n";
  if (!Key.empty()) Request += "Authorization: Bearer " + Key + "\r\n";
  EXPECT_TRUE(Client.Send(Request + "\r\n" + Body));
  std::optional<HttpReply> Reply = Client.Read();
  if (!Reply) {
    ADD_FAILURE() << "no answer";
    return {};
  }
  return std::move(*Reply);
}

// Mixes good and bad links in one request to show that each is answered for itself, in order,
// under a single status 200. Requests with a wrong shape or too many links are refused as a whole.
void JsonApiAnswersEachLink(const ServiceProcess& Service, const std::string& Db) {
  const std::string Short = Service.Url("/");
  // A link that is stopped before the request sends its address again.
  const nlohmann::json Before = nlohmann::json::parse(
      PostJson(Service.Port(), R"({"links":[{"url":"http://stopped.example/"},{"url":"http://kept.example/"}]})").body());
  const std::string Stopped = Before["links"][0]["code"], Kept = Before["links"][1]["code"];
  Admin(Db, {"links", "disable", Stopped});

  // The order counts, as later links lean on earlier ones: Spring_sale-2 goes to /two, so /three
  // is refused it, then gets spring_sale-2 because case matters in names. The last but one repeats
  // the first address and must get the same code.
  const HttpReply Reply = PostJson(Service.Port(), R"({"links":[
      {"url":"https://example.com/one"},
      {"url":"ftp://example.com/"},
      {"url":"https://example.com/two","name":"Spring_sale-2"},
      {"url":"https://example.com/three","name":"Spring_sale-2"},
      {"url":"https://example.com/three","name":"spring_sale-2"},
      {"url":"https://example.com/four","name":"ab"},
      {"url":"https://example.com/four","name":"a.b.c"},
      {"url":"https://example.com/four","name":"metrics"},
      {"url":"http://stopped.example/"},
      {"url":"http://stopped.example/","name":"stopped-by-name"},
      {"url":"http://kept.example/","name":"kept-name"},
      {"url":"https://example.com/one"},
      {"url":")" + Service.Url("/abc") + R"("}]})");
  ASSERT_EQ(Reply.result_int(), 200u) << Reply.body();
  EXPECT_EQ(Reply[boost::beast::http::field::content_type], "application/json");
  const nlohmann::json Links = nlohmann::json::parse(Reply.body())["links"];
  ASSERT_EQ(Links.size(), 13u) << Reply.body();
  const std::string One = Links[0].value("code", "");
  EXPECT_TRUE(IsLinkCode(One)) << Links[0];
  // The raw strings stop inside a JSON string value so that a code or address known only at run
  // time can be put in between. For kept.example, which already has a link, the wished name is
  // ignored: the old code comes back and new is false. A new name does not revive a stopped
  // address either.
  const nlohmann::json Expected = nlohmann::json::parse(R"([
      {"url":"https://example.com/one","code":")" + One + R"(","short":")" + Short + One + R"(","new":true},
      {"url":"ftp://example.com/","error":"invalid"},
      {"url":"https://example.com/two","code":"Spring_sale-2","short":")" + Short + R"(Spring_sale-2","new":true},
      {"url":"https://example.com/three","error":"name-taken"},
      {"url":"https://example.com/three","code":"spring_sale-2","short":")" + Short + R"(spring_sale-2","new":true},
      {"url":"https://example.com/four","error":"invalid"},
      {"url":"https://example.com/four","error":"invalid"},
      {"url":"https://example.com/four","error":"name-taken"},
      {"url":"http://stopped.example/","error":"disabled"},
      {"url":"http://stopped.example/","error":"disabled"},
      {"url":"http://kept.example/","code":")" + Kept + R"(","short":")" + Short + Kept + R"(","new":false},
      {"url":"https://example.com/one","code":")" + One + R"(","short":")" + Short + One + R"(","new":false},
      {"url":")" + Service.Url("/abc") + R"(","error":"invalid"}])");
  // Compares whole objects, so an extra or missing field fails too.
  for (size_t I = 0; I < Expected.size(); ++I) EXPECT_EQ(Links[I], Expected[I]) << "link " << I;

  // Names redirect and show as codes do; the API reads them back.
  EXPECT_EQ(HttpGet(Service.Port(), "/Spring_sale-2")[boost::beast::http::field::location], "https://example.com/two");
  EXPECT_EQ(HttpGet(Service.Port(), "/spring_sale-2+").result_int(), 200u);
  // A stopped link can still be looked up here, with 200 and its state, though its redirect is
  // off.
  const HttpReply Shown = HttpGet(Service.Port(), "/api/v1/links/" + Stopped);
  EXPECT_EQ(Shown.result_int(), 200u);
  const nlohmann::json Link = nlohmann::json::parse(Shown.body());
  EXPECT_EQ(Link["url"], "http://stopped.example/");
  EXPECT_EQ(Link["state"], "disabled");
  EXPECT_EQ(Link["short"], Short + Stopped);
  EXPECT_EQ(Link["visits"], 0);
  EXPECT_TRUE(Link["created"].get<std::string>().ends_with("Z")) << Link;
  for (const std::string Missing : {"NoSuchX", "no+such", "x"})
    EXPECT_EQ(HttpGet(Service.Port(), "/api/v1/links/" + Missing).result_int(), 404u) << Missing;

  // Requests that are no creation request, or too large, store nothing.
  const int64_t Count = std::stoll(HttpGet(Service.Port(), "/index.php?m=api&a=count").body());
  // In the third row a valid link comes before the bad one: a wrong type refuses the whole
  // request, and the unchanged count shows that the valid link was not stored.
  struct Row {
    std::string Body;
    unsigned Status;
  } Rows[] = {{"not json", 400},
              {R"({"links":{"url":"http://a.example/"}})", 400},
              {R"({"links":[{"url":"http://a.example/"},{"url":5}]})", 400},
              {R"({"links":[{"url":"http://a.example/","name":7}]})", 400}};
  for (const Row& R : Rows) {
    const HttpReply Refused = PostJson(Service.Port(), R.Body);
    EXPECT_EQ(Refused.result_int(), R.Status) << R.Body;
    // With exceptions off, text that is not JSON parses to a discarded value, for which contains
    // is false, so a wrong body fails the check and does not throw.
    EXPECT_TRUE(nlohmann::json::parse(Refused.body(), nullptr, false).contains("error")) << Refused.body();
  }
  std::string Over = R"({"links":[)";
  // Counts from 0 to 100000 inclusive, thus 100001 links or about 3.6 MB, with a comma before each
  // link but the first.
  for (int I = 0; I <= 100000; ++I) Over += std::string(I ? "," : "") + R"({"url":"http://over.example/)" + std::to_string(I) + "\"}";
  EXPECT_EQ(PostJson(Service.Port(), Over + "]}").result_int(), 413u);
  EXPECT_EQ(std::stoll(HttpGet(Service.Port(), "/index.php?m=api&a=count").body()), Count);
}

void KeysLetOtherClientsCreate(const ServiceProcess& Service, const std::string& Db) {
  const std::string Body = R"({"links":[{"url":"http://keyed.example/"}]})";
  EXPECT_EQ(PostJson(Service.Port(), Body).result_int(), 403u) << "127.0.0.1 is outside the creation ranges here";
  EXPECT_EQ(HttpPost(Service.Port(), AddAllTarget, BulkBody({"http://keyed.example/"})).result_int(), 403u);

  std::string Key = Admin(Db, {"keys", "create", "ci-bot"});
  // pop_back on an empty string is undefined, so an empty output must end the scenario here.
  ASSERT_FALSE(Key.empty());
  Key.pop_back();  // the line's end
  EXPECT_TRUE(Key.starts_with("slk_")) << Key;
  // The name has 6 characters and the tab is the seventh.
  EXPECT_EQ(Admin(Db, {"keys", "list"}).substr(0, 7), "ci-bot\t");
  const HttpReply Made = PostJson(Service.Port(), Body, Key);
  EXPECT_EQ(Made.result_int(), 200u) << Made.body();
  // This also shows that the two refused requests above stored nothing for the address.
  EXPECT_NE(Made.body().find("\"new\":true"), std::string::npos) << Made.body();
  // The bulk API takes the key too.
  HttpTestClient Bulk(Service.Port());
  const std::string Form = BulkBody({"http://keyed.example/"});
  // Written out by hand because HttpPost takes no key.
  ASSERT_TRUE(Bulk.Send("POST " + std::string(AddAllTarget) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                        Key + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                        std::to_string(Form.size()) + "\r\n\r\n" + Form));
  const std::optional<HttpReply> BulkReply = Bulk.Read();
  ASSERT_TRUE(BulkReply);
  EXPECT_EQ(BulkReply->result_int(), 200u);
  // The address is the one just stored, so the bulk API must give the code that the JSON API made.
  EXPECT_EQ(CodeOf(BulkReply->body()), nlohmann::json::parse(Made.body())["links"][0]["code"]);

  // Differs from the real key in its last character only: a final a becomes b, and any other
  // becomes a, so the two can never be equal.
  const std::string Wrong = Key.substr(0, Key.size() - 1) + (Key.back() == 'a' ? "b" : "a");
  for (const std::string& Bad : {Wrong, std::string("slk_"), std::string("")}) {
    // PostJson would drop the header for the empty key, so the request is built here to send it in
    // each case.
    HttpTestClient Client(Service.Port());
    ASSERT_TRUE(Client.Send("POST /api/v1/links HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + Bad +
                            "\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body));
    const std::optional<HttpReply> Refused = Client.Read();
    ASSERT_TRUE(Refused);
    EXPECT_EQ(Refused->result_int(), 401u) << "key '" << Bad << "'";
  }
  Admin(Db, {"keys", "revoke", "ci-bot"});
  EXPECT_EQ(PostJson(Service.Port(), Body, Key).result_int(), 401u) << "a revoked key";
  EXPECT_EQ(Admin(Db, {"keys", "list"}), "");
  // Skips the 4 characters of slk_, so that a key logged without its prefix is found too. This
  // comes after the last request that carried a key.
  EXPECT_EQ(Service.Log().find(Key.substr(4)), std::string::npos) << "the key is in the log";
  EXPECT_EQ(Service.Log().find(Wrong.substr(4)), std::string::npos) << "a wrong key is in the log";
}
