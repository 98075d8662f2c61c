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

// A name that a client chooses in place of a random code: 3 to 64 of A-Z a-z 0-9 - _. Names and
// codes share one column, so a name is unique among both, and letter case counts as in codes.
bool IsChosenName(std::string_view Text);

// Names that the service's own paths use (api, healthz, metrics), in any letter case: never given.
bool IsReservedName(std::string_view Text);
