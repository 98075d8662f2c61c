// API keys: secrets that let a program outside the creation ranges create links. The service stores
// only a key's SHA-256 digest, so a copy of the database gives no key away.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// A new key: "slk_" and 40 random characters of [0-9A-Za-z] (about 238 bits).
std::string NewApiKey();

// The SHA-256 of Key, in lower-case hex: what the store keeps and looks keys up by.
std::string ApiKeyDigest(std::string_view Key);

// What a key may be named: 1 to 64 of A-Z a-z 0-9 . _ -
bool IsApiKeyName(std::string_view Name);

// The key of an "Authorization: Bearer KEY" header value (scheme in any letter case), or none.
std::optional<std::string_view> BearerToken(std::string_view Authorization);
