#include "service/QrCodes.h"

#include <png.h>
#include <qrencode.h>

#include <charconv>
#include <csetjmp>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr int QuietZone = 4;  // modules of light border on each side, as the standard asks

// The modules of a QR code with its quiet zone: Side x Side, true for dark.
struct TModules {
  int Side = 0;
  std::vector<bool> Dark;
  bool At(int X, int Y) const { return Dark[static_cast<size_t>(Y) * Side + X]; }
};

TModules Encode(std::string_view Text) {
  const std::string Data(Text);  // libqrencode wants a C string
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> Code(
      QRcode_encodeString8bit(Data.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
  if (!Code) throw std::runtime_error("cannot make a QR code of " + Data);
  TModules Modules;
  Modules.Side = Code->width + 2 * QuietZone;
  Modules.Dark.assign(static_cast<size_t>(Modules.Side) * Modules.Side, false);
  for (int Y = 0; Y < Code->width; ++Y)
    for (int X = 0; X < Code->width; ++X)
      Modules.Dark[static_cast<size_t>(Y + QuietZone) * Modules.Side + X + QuietZone] =
          Code->data[Y * Code->width + X] & 1;  // bit 0: dark
  return Modules;
}

struct TPngOutput {
  std::string Bytes;
};

void WritePngBytes(png_structp Png, png_bytep Data, png_size_t Size) {
  static_cast<TPngOutput*>(png_get_io_ptr(Png))->Bytes.append(reinterpret_cast<const char*>(Data), Size);
}

void FlushNothing(png_structp) {}

// Rows of 1-bit gray pixels (1 light, 0 dark), each module drawn over the pixels whose centres
// fall in it, so that the picture is exactly Pixels wide whatever the module count.
std::vector<png_byte> PixelRows(const TModules& Modules, int Pixels, size_t RowBytes) {
  std::vector<png_byte> Rows(RowBytes * Pixels, 0);
  for (int Y = 0; Y < Pixels; ++Y) {
    const int ModuleY = Y * Modules.Side / Pixels;
    for (int X = 0; X < Pixels; ++X)
      if (!Modules.At(X * Modules.Side / Pixels, ModuleY)) Rows[Y * RowBytes + X / 8] |= png_byte(0x80 >> (X % 8));
  }
  return Rows;
}

// libpng reports failures by longjmp to the set-up point, so nothing with a destructor may be made
// between setjmp and the end of writing: the rows and the output are made before.
bool WritePng(TPngOutput& Output, const std::vector<png_byte>& Rows, int Pixels, size_t RowBytes) {
  png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!Png) return false;
  png_infop Info = png_create_info_struct(Png);
  if (!Info || setjmp(png_jmpbuf(Png))) {
    png_destroy_write_struct(&Png, &Info);
    return false;
  }
  png_set_write_fn(Png, &Output, WritePngBytes, FlushNothing);
  png_set_IHDR(Png, Info, static_cast<png_uint_32>(Pixels), static_cast<png_uint_32>(Pixels), 1, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(Png, Info);
  for (int Y = 0; Y < Pixels; ++Y) png_write_row(Png, Rows.data() + Y * RowBytes);
  png_write_end(Png, nullptr);
  png_destroy_write_struct(&Png, &Info);
  return true;
}

}  // namespace

std::optional<int> QrPixelsOf(std::optional<std::string> SizeField) {
  if (!SizeField) return DefaultQrPixels;
  int Pixels = 0;
  const char* End = SizeField->data() + SizeField->size();
  const auto [Stop, Error] = std::from_chars(SizeField->data(), End, Pixels);
  if (Error != std::errc() || Stop != End || Pixels < MinQrPixels || Pixels > MaxQrPixels) return std::nullopt;
  return Pixels;
}

std::string QrSvg(std::string_view Text, int Pixels) {
  const TModules Modules = Encode(Text);
  const std::string Side = std::to_string(Modules.Side), Size = std::to_string(Pixels);
  std::string Svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Size + "\" height=\"" + Size +
                    "\" viewBox=\"0 0 " + Side + " " + Side + "\" shape-rendering=\"crispEdges\">"
                    "<rect width=\"" + Side + "\" height=\"" + Side + "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
  // One rectangle for each run of dark modules in a row.
  for (int Y = 0; Y < Modules.Side; ++Y)
    for (int X = 0; X < Modules.Side;) {
      if (!Modules.At(X, Y)) {
        ++X;
        continue;
      }
      const int Start = X;
      while (X < Modules.Side && Modules.At(X, Y)) ++X;
      Svg += "M" + std::to_string(Start) + " " + std::to_string(Y) + "h" + std::to_string(X - Start) + "v1h-" +
             std::to_string(X - Start) + "z";
    }
  return Svg + "\"/></svg>\n";
}

std::string QrPng(std::string_view Text, int Pixels) {
  const TModules Modules = Encode(Text);
  const size_t RowBytes = (static_cast<size_t>(Pixels) + 7) / 8;
  const std::vector<png_byte> Rows = PixelRows(Modules, Pixels, RowBytes);
  TPngOutput Output;
  if (!WritePng(Output, Rows, Pixels, RowBytes)) throw std::runtime_error("cannot write a PNG");
  return std::move(Output.Bytes);
}
