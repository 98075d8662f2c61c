// The service's form body: the whole input is a request body. A field is found or the body is
// refused with the bad escape named; the lines of a value lie inside it, trimmed and never empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "scan/ByteText.h"
#include "service/BatchRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Body = fuzz::AsBytes(Data, Size);
  std::string Error;
  const std::optional<std::string> Value = FormField(Body, "multiurl", &Error);
  if (Value && !Error.empty()) std::abort();
  // A refusal names a '%' that is really in the body, at the place it says.
  if (!Value && !Error.empty()) {
    const size_t Place = std::stoul(Error.substr(Error.find(' ') + 1));
    if (Place >= Body.size() || Body[Place] != '%') std::abort();
  }
  std::string Decoded;
  const size_t Bad = PercentDecode(Body, Decoded, true);
  if (Bad == std::string_view::npos ? Decoded.size() > Body.size() : Body[Bad] != '%') std::abort();
  if (!Value) return 0;
  if (Value->size() > Body.size()) std::abort();
  for (const std::string_view Line : BatchLines(*Value)) {
    if (Line.empty() || Line.data() < Value->data() || Line.data() + Line.size() > Value->data() + Value->size()) std::abort();
    if (static_cast<unsigned char>(Line.front()) <= 0x20 || static_cast<unsigned char>(Line.back()) <= 0x20) std::abort();
  }
  return 0;
}
