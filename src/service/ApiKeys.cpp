/*
 * Makes API keys, turns them into the digests that are stored, and checks key names and header
 * values. A token cut out by BearerToken must go through ApiKeyDigest, as the new key did, before
 * the two can be compared.
 */
#include "service/ApiKeys.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "scan/ByteText.h"
#include "service/LinkCodes.h"

namespace {
constexpr std::string_view KeyPrefix = "slk_";
constexpr size_t KeyRandomLength = 40;
constexpr size_t MaxKeyNameLength = 64;

bool IsNameCharacter(char C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '.' || C == '_' || C == '-';
}
}  // namespace

std::string NewApiKey() { return std::string(KeyPrefix) + RandomAlphanumeric(KeyRandomLength); }

std::string ApiKeyDigest(std::string_view Key) {
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned Size = 0;
  // Sets Size to 32 for SHA-256, so the text below has 64 hex digits.
  if (EVP_Digest(Key.data(), Key.size(), Digest, &Size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  std::string Text;
  Text.reserve(2 * Size);
  for (unsigned I = 0; I < Size; ++I) AppendLowerHex(Text, Digest[I]);
  return Text;
}

bool IsApiKeyName(std::string_view Name) {
  if (Name.empty() || Name.size() > MaxKeyNameLength) return false;
  for (const char C : Name)
    if (!IsNameCharacter(C)) return false;
  return true;
}

std::optional<std::string_view> BearerToken(std::string_view Authorization) {
  constexpr std::string_view Scheme = "bearer ";
  // At least one character must follow the scheme and its blank.
  if (Authorization.size() <= Scheme.size()) return std::nullopt;
  // Setting bit 0x20 lower-cases A to Z and leaves the blank unchanged, so "BEARER x" matches too.
  for (size_t I = 0; I < Scheme.size(); ++I)
    if ((Authorization[I] | 0x20) != Scheme[I]) return std::nullopt;
  std::string_view Token = Authorization.substr(Scheme.size());
  while (!Token.empty() && Token.front() == ' ') Token.remove_prefix(1);
  while (!Token.empty() && Token.back() == ' ') Token.remove_suffix(1);
  if (Token.empty()) return std::nullopt;
  // A view into Authorization, which must outlive it.
  return Token;
}
