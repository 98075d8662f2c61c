// The robots.txt reader: the input's first line is an address to ask about, the rest the robots.txt
// body as a server sent it. The crawler's own token, "*", and a token from the body are asked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "cli/RobotsTxt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const auto [Address, Body] = fuzz::SplitFirstLine(fuzz::AsBytes(Data, Size));
  const std::string Path = RobotsPath(Address);
  const std::string Origin = RobotsOrigin(Address);
  // Both are empty together: an address without "scheme://".
  if (Path.empty() != Origin.empty()) std::abort();
  if (!Path.empty() && Path.front() != '/') std::abort();

  for (const std::string& Token : {std::string("webtk"), std::string("*"), ProductToken(Body.substr(0, 64))}) {
    const TRobotsRules Rules = TRobotsRules::Parse(Body, Token);
    Rules.Allows(Path.empty() ? std::string(Address) : Path);
    // Whatever the rules say, robots.txt itself may always be read.
    if (!Rules.Allows("/robots.txt")) std::abort();
  }
  for (const int Status : {200, 404, 503})
    if (!TRobotsRules::FromReply(Status, Body, "webtk").Allows("/robots.txt")) std::abort();
  return 0;
}
