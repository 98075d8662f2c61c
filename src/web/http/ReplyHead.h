// The head of one received reply: status line and header lines as they arrived.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct TReplyHead {
  long Status = 0;
  std::string StatusLine;                // "HTTP/1.1 200 OK"
  std::vector<std::string> HeaderLines;  // "Name: value" as received, without CR LF and status line
  // The first value of Name (letter case ignored), blanks around it removed; "" when absent.
  std::string Header(std::string_view Name) const;
};
