// An export file for `links import`: the whole input is the file, read as CSV and as JSONL. A file
// the reader refuses says why; one it takes gives each record once, as a link whose code and
// address pass the service's rules, or as a line that it tells and skips.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "FuzzInput.h"
#include "service/LinkCodes.h"
#include "service/LinkImport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view File = fuzz::AsBytes(Data, Size);
  const int Fd = memfd_create("export", MFD_CLOEXEC);
  if (Fd < 0 || write(Fd, File.data(), File.size()) != static_cast<ssize_t>(File.size())) std::abort();
  const std::string Path = "/proc/self/fd/" + std::to_string(Fd);
  for (const TImportFormat Format : {TImportFormat::Csv, TImportFormat::Jsonl}) {
    try {
      TLinkFileReader Reader(Path, Format, 1700000000, [](std::string_view Address) { return !Address.empty(); });
      std::vector<TReadLink> Batch;
      size_t Read = 0, Told = 0, LastLine = SIZE_MAX;
      const auto Problem = [&](size_t Line, const std::string& Why) {
        if (Why.empty() || Line == 0) std::abort();
        ++Told;
      };
      while (Reader.Next(Batch, 7, Problem)) {
        for (const TReadLink& Link : Batch) {
          // From the end to the start: each record's line comes before the one read before it.
          if (Link.Line >= LastLine || Link.Line == 0) std::abort();
          LastLine = Link.Line;
          if (!IsLinkCode(Link.Link.Code) && !IsChosenName(Link.Link.Code)) std::abort();
          if (Link.Link.Address.empty() || Link.Link.Visits < 0 || Link.Link.MaxVisits < 0) std::abort();
        }
        Read += Batch.size();
      }
      if (Read + Told != Reader.Records()) std::abort();
    } catch (const std::runtime_error& Error) {
      if (std::string(Error.what()).empty()) std::abort();
    }
  }
  close(Fd);
  return 0;
}
