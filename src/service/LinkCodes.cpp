#include "service/LinkCodes.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace {
constexpr std::string_view CodeAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Bytes at or above this are dropped so that every character is equally likely (248 = 4 * 62).
constexpr unsigned UnbiasedLimit = 256 - 256 % CodeAlphabet.size();

void FillRandom(unsigned char* Buffer, size_t Size) {
  while (Size > 0) {
    const ssize_t Got = getrandom(Buffer, Size, 0);
    if (Got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    Buffer += Got;
    Size -= static_cast<size_t>(Got);
  }
}
}  // namespace

std::string NewLinkCode() {
  std::string Code;
  Code.reserve(LinkCodeLength);
  unsigned char Bytes[16];
  while (Code.size() < LinkCodeLength) {
    FillRandom(Bytes, sizeof Bytes);
    for (const unsigned char Byte : Bytes) {
      if (Byte >= UnbiasedLimit) continue;
      Code.push_back(CodeAlphabet[Byte % CodeAlphabet.size()]);
      if (Code.size() == LinkCodeLength) break;
    }
  }
  return Code;
}

bool IsLinkCode(std::string_view Text) {
  if (Text.size() != LinkCodeLength) return false;
  for (const char C : Text)
    if (CodeAlphabet.find(C) == std::string_view::npos) return false;
  return true;
}
