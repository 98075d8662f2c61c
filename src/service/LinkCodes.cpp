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

// Random bytes fetched a block at a time, so that a batch of 100,000 codes does not make a system
// call for each. Each byte is used once.
class TRandomBytes {
public:
  unsigned char Next() {
    if (Used == sizeof Block) {
      FillRandom(Block, sizeof Block);
      Used = 0;
    }
    return Block[Used++];
  }

private:
  unsigned char Block[4096];
  size_t Used = sizeof Block;
};

thread_local TRandomBytes RandomBytes;
}  // namespace

std::string NewLinkCode() { return RandomAlphanumeric(LinkCodeLength); }

std::string RandomAlphanumeric(size_t Length) {
  std::string Code;
  Code.reserve(Length);
  while (Code.size() < Length) {
    const unsigned char Byte = RandomBytes.Next();
    if (Byte < UnbiasedLimit) Code.push_back(CodeAlphabet[Byte % CodeAlphabet.size()]);
  }
  return Code;
}

bool IsLinkCode(std::string_view Text) {
  if (Text.size() != LinkCodeLength) return false;
  for (const char C : Text)
    if (CodeAlphabet.find(C) == std::string_view::npos) return false;
  return true;
}

bool IsChosenName(std::string_view Text) {
  if (Text.size() < 3 || Text.size() > 64) return false;
  for (const char C : Text)
    if (C != '-' && C != '_' && CodeAlphabet.find(C) == std::string_view::npos) return false;
  return true;
}

bool IsReservedName(std::string_view Text) {
  std::string Lower(Text);
  for (char& C : Lower)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return Lower == "api" || Lower == "healthz" || Lower == "metrics";
}
