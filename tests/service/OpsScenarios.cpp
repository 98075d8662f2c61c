#include "OpsScenarios.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/PostgresServer.h"  // RunProgram

namespace http = boost::beast::http;

std::string Admin(const std::string& Db, const std::vector<std::string>& Args) {
  std::vector<std::string> All = {"--db", Db};
  All.insert(All.end(), Args.begin(), Args.end());
  return RunProgram(SHORTLINK_SERVICE_PATH, All);
}

HttpReply AwaitStatus(int Port, const std::string& Target, unsigned Status, std::chrono::milliseconds Within) {
  const auto Deadline = std::chrono::steady_clock::now() + Within;
  for (;;) {
    HttpReply Reply = HttpGet(Port, Target);
    if (Reply.result_int() == Status || std::chrono::steady_clock::now() >= Deadline) return Reply;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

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
    EXPECT_NE(Gone.body().find("钓鱼网站 &lt;b&gt;"), std::string::npos) << Gone.body();
    EXPECT_EQ(Gone[http::field::location], "");
  }
  const HttpReply Info = HttpGet(Second.Port(), "/" + Code + "+");
  EXPECT_EQ(Info.result_int(), 200u);
  EXPECT_NE(Info.body().find("已停用"), std::string::npos) << Info.body();
  EXPECT_NE(Info.body().find("<td id=\"reason\">钓鱼网站 &lt;b&gt;</td>"), std::string::npos) << Info.body();

  // The address keeps its stopped link, whichever instance is asked; the other keeps its code.
  const std::vector<std::string> Again =
      ReplyLines(HttpPost(Second.Port(), AddAllTarget, BulkBody({Fine, Phish, Phish})).body());
  EXPECT_EQ(Again, (std::vector<std::string>{Second.Url("/") + CodeOf(Made[1]), "已停用: " + Phish, "已停用: " + Phish}));
  const std::string Shown = Admin(Db, {"links", "show", Code});
  EXPECT_NE(Shown.find("address: " + Phish + "\n"), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("state: disabled\n"), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("reason: 钓鱼网站 <b>\n"), std::string::npos) << Shown;
  const std::string Listed = Admin(Db, {"links", "list", "--search", "phish.example", "--format", "jsonl"});
  EXPECT_NE(Listed.find("\"state\":\"disabled\""), std::string::npos) << Listed;
  EXPECT_EQ(std::count(Listed.begin(), Listed.end(), '\n'), 1) << Listed;

  EXPECT_EQ(Admin(Db, {"links", "enable", Code}), "enabled " + Code + "\n");
  for (const ServiceProcess* Instance : {&First, &Second}) {
    const HttpReply Back = AwaitStatus(Instance->Port(), "/" + Code, 302);
    EXPECT_EQ(Back.result_int(), 302u) << "not seen within 1 s";
    EXPECT_EQ(Back[http::field::location], Phish);
  }
}
