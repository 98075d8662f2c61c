// Code-page conversions for the two Chinese code pages and the conversion between simplified Chinese
// in GB (code page 936) and traditional Chinese in Big5 (code page 950). The script conversions work
// in code page 936 as they always did; decoding a page's GB text is GB18030's (see AnsiToWide).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Bytes in CodePage (936 or 950; or 54936, GB18030, which is how the downloads, harvest, fetch and
// convert read GB text: it holds all of 936 and gives the four-byte sequences of the characters beyond
// it theirs) to UTF-16. The input counts as NUL-terminated: conversion stops at the first NUL byte. A
// failed conversion (an unknown code page included) gives the empty text.
std::u16string AnsiToWide(const std::string& Bytes, int32_t CodePage);
// UTF-16 to bytes in CodePage (936 or 950), stopping at the first NUL character. Characters that the
// code page lacks become its default character ("?"); a failed conversion gives the empty text.
std::string WideToAnsi(const std::u16string& Text, int32_t CodePage);

// Simplified GB text (code page 936) to traditional Big5 text (code page 950). The script mapping works
// on code-page-936 bytes and keeps the input's length; the result is then re-encoded to 950.
std::string GBToBig5(const std::string& Text);
// Traditional Big5 text (code page 950) to simplified GB text (code page 936): re-encoded to 936 first,
// then mapped to the simplified script within the length of the re-encoded text.
std::string Big5ToGB(const std::string& Text);

// Simplified Chinese characters of Text to traditional ones (ToTraditional) or the other way round, on
// the text itself, with no code page on the way: every other character stays. When the mapping cannot
// run, Text comes back unmapped; an installation without ICU's libicui18n, which this and the two
// conversions above load on their first use, throws ESharedLibraryError (platform/SharedLibrary.h).
std::u16string MapChineseScript(std::u16string_view Text, bool ToTraditional);
