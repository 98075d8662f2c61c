// QR codes of short links (libqrencode, error correction M, a quiet zone of 4 modules), drawn as
// SVG or as PNG (libpng).
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The sizes a client may ask for, in pixels (the width and height of the picture).
constexpr int MinQrPixels = 64, MaxQrPixels = 1024, DefaultQrPixels = 256;

// The ?size= of a query: DefaultQrPixels without one, none when it is not a number in range.
std::optional<int> QrPixelsOf(std::optional<std::string> SizeField);

// A picture of Text's QR code, Pixels wide and high. Throws std::runtime_error when Text does not
// fit in a QR code or memory runs out.
std::string QrSvg(std::string_view Text, int Pixels);
std::string QrPng(std::string_view Text, int Pixels);
