// The stream client: one long-lived HTTP/1.1 client over a reused libcurl handle.
#pragma once

#include <string>

class THttpCli {
public:
  std::string RequestVer = "1.0";
  std::u16string Agent;
};
