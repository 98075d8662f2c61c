/*
 * Finds a header's value by scanning the reply's stored lines in order.
 */
#include "web/http/ReplyHead.h"

#include "scan/AsciiCase.h"
#include "scan/ByteText.h"
#include "web/http/UrlParts.h"

std::string TReplyHead::Header(std::string_view Name) const {
  for (const std::string& Line : HeaderLines) {
    const size_t Colon = Line.find(':');
    if (Colon != std::string::npos && SameIgnoringAsciiCase(std::string_view(Line).substr(0, Colon), Name))
      return std::string(TrimBytesRight(TrimBytesLeft(std::string_view(Line).substr(Colon + 1), " \t"), " \t\r\n"));
  }
  return "";
}
