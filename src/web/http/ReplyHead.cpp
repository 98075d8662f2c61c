#include "web/http/ReplyHead.h"

#include "scan/AsciiCase.h"
#include "web/http/UrlParts.h"

namespace {

std::string_view TrimBlanks(std::string_view S) {
  size_t B = 0, E = S.size();
  while (B < E && (S[B] == ' ' || S[B] == '\t')) ++B;
  while (E > B && (S[E - 1] == ' ' || S[E - 1] == '\t' || S[E - 1] == '\r' || S[E - 1] == '\n')) --E;
  return S.substr(B, E - B);
}

}  // namespace

std::string TReplyHead::Header(std::string_view Name) const {
  for (const std::string& Line : HeaderLines) {
    const size_t Colon = Line.find(':');
    if (Colon != std::string::npos && SameIgnoringAsciiCase(std::string_view(Line).substr(0, Colon), Name))
      return std::string(TrimBlanks(std::string_view(Line).substr(Colon + 1)));
  }
  return "";
}
