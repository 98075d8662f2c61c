// Short-link codes: 7 characters of [0-9A-Za-z] drawn from the system's CSPRNG (getrandom), so that
// codes are neither sequential nor guessable from each other.
#pragma once

#include <string>
#include <string_view>

constexpr size_t LinkCodeLength = 7;

// A fresh random code. Throws std::system_error when the system has no randomness to give.
std::string NewLinkCode();

// Length characters of [0-9A-Za-z] from the same source, each equally likely (also for secrets).
std::string RandomAlphanumeric(size_t Length);

// True when Text has the shape of a code (LinkCodeLength characters of [0-9A-Za-z]).
bool IsLinkCode(std::string_view Text);
