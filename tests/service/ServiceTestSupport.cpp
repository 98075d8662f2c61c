/*
 * Builds the form bodies that bulk requests send and takes the replies apart again, by line and
 * then by the code at the end of a link.
 */
#include "ServiceTestSupport.h"

std::vector<std::string> ReplyLines(const std::string& Body) {
  std::vector<std::string> Lines;
  size_t Start = 0;
  while (true) {
    const size_t End = Body.find("\r\n", Start);
    // Without a further CR LF, substr stops at the body's end; an empty body gives one empty line.
    Lines.push_back(Body.substr(Start, End - Start));
    if (End == std::string::npos) break;
    Start = End + 2;
  }
  return Lines;
}

std::string BulkBody(const std::vector<std::string>& Lines) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string Body = "multiurl=";
  for (size_t I = 0; I < Lines.size(); ++I) {
    if (I) Body += "%0A";
    for (const char C : Lines[I]) {
      const auto Byte = static_cast<unsigned char>(C);
      if ((Byte >= '0' && Byte <= '9') || (Byte >= 'A' && Byte <= 'Z') || (Byte >= 'a' && Byte <= 'z') ||
          std::string_view("!$'()*-.@_").find(C) != std::string_view::npos) {
        Body += C;
      } else if (C == ' ') {
        Body += '+';
      } else {
        Body += '%';
        Body += Hex[Byte >> 4];
        Body += Hex[Byte & 15];
      }
    }
  }
  return Body + "&access_type=web";
}

// Without a slash rfind gives npos, npos + 1 is 0, and the whole text comes back.
std::string CodeOf(const std::string& ShortLink) { return ShortLink.substr(ShortLink.rfind('/') + 1); }
