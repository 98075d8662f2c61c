/*
 * Reads an export file of links, as CSV or as one JSON object per line, and turns it into checked
 * TStoredLink records. The constructor maps the file, reads the CSV header into Columns and notes
 * only where each record begins and ends. Next then parses records in batches, from the end of the
 * file to its start, and reports a bad record through Problem without stopping. A file that cannot
 * be used as a whole, such as one without code and address columns, makes the constructor throw.
 */
#include "service/LinkImport.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "service/LinkCodes.h"
#include "service/LinkViews.h"

namespace {

// A record longer than this is no export line (addresses are at most 4 KiB).
constexpr size_t MaxRecordBytes = 64 * 1024;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 would be as signed char.
std::string Lower(std::string_view Text) {
  std::string Out(Text);
  std::transform(Out.begin(), Out.end(), Out.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  return Out;
}

// Line breaks are not trimmed, so the constructor's test for blank records has to look past CR and
// LF itself.
std::string_view Trimmed(std::string_view Text) {
  while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t')) Text.remove_prefix(1);
  while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t')) Text.remove_suffix(1);
  return Text;
}

std::optional<int64_t> Count(std::string_view Text) {
  int64_t Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  // The whole text must be digits: "12a" stops early, an empty text and a number too large for
  // int64_t give an error, and "-1" is refused by its sign.
  if (Error != std::errc() || End != Text.data() + Text.size() || Value < 0) return std::nullopt;
  return Value;
}

}  // namespace

TLinkFileReader::TLinkFileReader(const std::string& Path, TImportFormat AFormat, int64_t ANow,
                                 std::function<bool(std::string_view Address)> AAcceptable)
    : Format(AFormat), Now(ANow), Acceptable(std::move(AAcceptable)) {
  const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) throw std::runtime_error("cannot open " + Path + ": " + std::strerror(errno));
  struct stat Info {};
  if (fstat(Fd, &Info) != 0 || !S_ISREG(Info.st_mode)) {
    close(Fd);
    throw std::runtime_error(Path + " is not a file");
  }
  // mmap refuses a length of 0, so an empty file is left as an empty Text: an error for CSV, no
  // records for JSON.
  if (Info.st_size > 0) {
    void* Mapped = mmap(nullptr, static_cast<size_t>(Info.st_size), PROT_READ, MAP_PRIVATE, Fd, 0);
    if (Mapped == MAP_FAILED) {
      close(Fd);
      throw std::runtime_error("cannot read " + Path + ": " + std::strerror(errno));
    }
    // Only a hint to read ahead; its result is ignored because reading works without it.
    madvise(Mapped, static_cast<size_t>(Info.st_size), MADV_WILLNEED);
    Text = {static_cast<const char*>(Mapped), static_cast<size_t>(Info.st_size)};
  }
  // The mapping stays valid after the descriptor is closed.
  close(Fd);
  size_t At = 0, Line = 1;
  if (Format == TImportFormat::Csv) {
    if (Text.empty()) throw std::runtime_error("the file is empty");
    size_t Lines = 0;
    const size_t End = RecordEnd(0, Lines);
    ReadHeader(Text.substr(0, End));
    At = End;
    Line += Lines;
  }
  while (At < Text.size()) {
    size_t Lines = 0;
    const size_t End = RecordEnd(At, Lines);
    if (Trimmed(Text.substr(At, End - At)).find_first_not_of("\r\n") != std::string_view::npos)
      Found.push_back({At, End, Line});
    At = End;
    Line += Lines;
  }
  Left = Found.size();
}

// An empty Text means that nothing was mapped. With the unmapping in a type of its own, it need
// not rely on the reader's destructor, which C++ does not run when the constructor throws.
TLinkFileReader::TMapping::~TMapping() {
  if (!Text.empty()) munmap(const_cast<char*>(Text.data()), Text.size());
}

// Gives the position just after the record that starts at Begin and adds its line breaks to Lines.
// In CSV a line break between quotes does not end the record: a,"x(LF)y"(LF) is one record of 8
// bytes and 2 lines. In JSON, quotes are ignored and each LF ends a record.
size_t TLinkFileReader::RecordEnd(size_t Begin, size_t& Lines) const {
  bool Quoted = false;
  for (size_t I = Begin; I < Text.size(); ++I) {
    const char C = Text[I];
    if (C == '"' && Format == TImportFormat::Csv) Quoted = !Quoted;  // a doubled quote flips twice
    if (C != '\n') continue;
    ++Lines;
    if (!Quoted) return I + 1;
    // Reached only at a line break inside quotes. It stops a stray quote from swallowing the rest
    // of a large file; the error below then reports it.
    if (I - Begin > MaxRecordBytes) break;
  }
  if (Quoted) throw std::runtime_error("a quoted field is never closed");
  // The last record may lack a line break.
  return Text.size();
}

// Goes through the record once, with Quoted saying whether a comma is text or a separator. The
// record a,"b""c", gives three fields: a, b"c and an empty one.
std::vector<std::string> TLinkFileReader::CsvFields(std::string_view Record) {
  while (!Record.empty() && (Record.back() == '\n' || Record.back() == '\r')) Record.remove_suffix(1);
  std::vector<std::string> Fields;
  std::string Field;
  bool Quoted = false;
  for (size_t I = 0; I < Record.size(); ++I) {
    const char C = Record[I];
    if (Quoted) {
      if (C != '"') {
        Field += C;
      } else if (I + 1 < Record.size() && Record[I + 1] == '"') {
        Field += '"';
        ++I;
      } else {
        Quoted = false;
      }
    } else if (C == '"') {
      Quoted = true;
    } else if (C == ',') {
      Fields.push_back(std::move(Field));
      // A moved-from string has no specified content, so it is cleared before the next field.
      Field.clear();
    } else if (C == '\r' && I + 1 < Record.size() && Record[I + 1] == '\n') {
      // the CR of a CR LF inside a quoted field's line break is kept as the LF alone
    } else {
      Field += C;
    }
  }
  // The last field has no comma after it and is added here, so even an empty record gives one
  // empty field.
  Fields.push_back(std::move(Field));
  return Fields;
}

// Fills Columns with one entry per header field, unknown names as Skip, so that positions match
// those of the later records. Short code,Title,Long URL gives Code, Skip, Url.
void TLinkFileReader::ReadHeader(std::string_view Record) {
  std::vector<std::string> Names = CsvFields(Record);
  // Left in place, the mark would be part of the first name, and "code" would not be recognised.
  if (!Names.empty() && Names[0].starts_with("\xEF\xBB\xBF")) Names[0].erase(0, 3);  // a byte order mark
  static const std::pair<std::string_view, TField> Known[] = {
      {"code", TField::Code},       {"short code", TField::Code}, {"source", TField::Code},
      {"url", TField::Url},         {"long url", TField::Url},    {"target", TField::Url},
      {"visits", TField::Visits},   {"hits", TField::Visits},     {"state", TField::State},
      {"created", TField::Created}, {"reason", TField::Reason},   {"expires", TField::Expires},
      {"max_visits", TField::MaxVisits}};
  bool HasCode = false, HasUrl = false;
  for (const std::string& Name : Names) {
    const std::string Key = Lower(Trimmed(Name));
    const auto* Found = std::find_if(std::begin(Known), std::end(Known), [&](const auto& K) { return K.first == Key; });
    const TField Field = Found == std::end(Known) ? TField::Skip : Found->second;
    // A name that comes twice is used once.
    Columns.push_back(std::find(Columns.begin(), Columns.end(), Field) == Columns.end() ? Field : TField::Skip);
    HasCode |= Field == TField::Code;
    HasUrl |= Field == TField::Url;
  }
  if (!HasCode || !HasUrl)
    throw std::runtime_error("the first line names no code and address columns (code,url; Short code,Long URL; or source,target)");
}

// Gives the first problem found, or an empty text when the link may be imported. Both record
// parsers call it last, once all fields are set.
std::string TLinkFileReader::Checked(TStoredLink& Link) {
  if (!IsLinkCode(Link.Code) && !IsChosenName(Link.Code)) return "the code " + Link.Code + " is not one this service can serve";
  if (IsReservedName(Link.Code)) return "the code " + Link.Code + " is a name the service keeps for itself";
  if (!Acceptable(Link.Address)) return "the address is not one the service accepts";
  if (!IsReasonText(Link.DisabledReason)) return "the reason is not one line of at most 500 bytes";
  return "";
}

// Empty values keep the defaults set first, such as Now for the creation time. A record may have
// fewer or more fields than the header: missing ones keep their defaults, and extra ones are
// ignored.
std::string TLinkFileReader::LinkOfCsv(const std::vector<std::string>& Fields, TStoredLink& Link) {
  Link = TStoredLink{};
  Link.CreatedAt = Now;
  bool Disabled = false;
  for (size_t I = 0; I < Fields.size() && I < Columns.size(); ++I) {
    const std::string_view Value = Trimmed(Fields[I]);
    switch (Columns[I]) {
      case TField::Skip: break;
      case TField::Code:
        Link.Code = std::string(Value);
        // A code written as a path keeps only its last part: "/go/promo" becomes "promo".
        // "/promo/" becomes empty, which Checked refuses.
        if (Link.Code.starts_with('/')) Link.Code.erase(0, Link.Code.rfind('/') + 1);
        break;
      case TField::Url: Link.Address = std::string(Value); break;
      case TField::Reason: Link.DisabledReason = std::string(Value); break;
      case TField::State:
        // "active" and "expired" are accepted but set nothing; an end comes only from the expires
        // and max_visits columns.
        if (Value == "disabled") Disabled = true;
        else if (!Value.empty() && Value != "active" && Value != "expired") return "unknown state " + std::string(Value);
        break;
      case TField::Created:
        if (!Value.empty()) {
          const std::optional<int64_t> Time = ParseIsoTime(Value);
          if (!Time) return "the creation time is not a time like 2026-01-31T12:00:00Z";
          Link.CreatedAt = *Time;
        }
        break;
      case TField::Expires:
        if (!Value.empty()) {
          const std::optional<int64_t> Time = ParseIsoTime(Value);
          // 0 is refused because it stands for a link without an end.
          if (!Time || *Time == 0) return "the end is not a time like 2026-01-31T12:00:00Z";
          Link.ExpiresAt = *Time;
        }
        break;
      case TField::Visits:
      case TField::MaxVisits:
        if (!Value.empty()) {
          const std::optional<int64_t> Number = Count(Value);
          if (!Number) return "a count is not a whole number";
          (Columns[I] == TField::Visits ? Link.Visits : Link.MaxVisits) = *Number;
        }
        break;
    }
  }
  // No CSV column gives the time of stopping, so the time of the import is used.
  if (Disabled) Link.DisabledAt = Now;
  return Checked(Link);
}

std::string TLinkFileReader::LinkOfJson(std::string_view Text, TStoredLink& Link) {
  Link = TStoredLink{};
  // The false turns off exceptions: text that is not JSON gives a discarded value, which is no
  // object and is refused by the next line.
  const nlohmann::json Json = nlohmann::json::parse(Text, nullptr, false);
  if (!Json.is_object()) return "not a JSON object";
  const auto Str = [&](const char* Key) -> std::optional<std::string> {
    const auto It = Json.find(Key);
    if (It == Json.end() || !It->is_string()) return std::nullopt;
    return It->get<std::string>();
  };
  const auto Time = [&](const char* Key, int64_t& Out) {
    const std::optional<std::string> Value = Str(Key);
    // A missing member is fine and leaves Out alone, but one that is present and not a string,
    // null included, is a problem.
    if (!Value) return Json.find(Key) == Json.end();
    const std::optional<int64_t> Seconds = ParseIsoTime(*Value);
    if (Seconds) Out = *Seconds;
    return Seconds.has_value() && *Seconds != 0;
  };
  const auto Number = [&](const char* Key, int64_t& Out) {
    const auto It = Json.find(Key);
    if (It == Json.end()) return true;
    // Refuses negative numbers, and also 2.0, which the library holds as a float.
    if (!It->is_number_unsigned()) return false;
    Out = It->get<int64_t>();
    // A value above INT64_MAX turns negative in the conversion to int64_t and is caught here.
    return Out >= 0;
  };
  const std::optional<std::string> Code = Str("code"), Url = Str("url"), State = Str("state");
  if (!Code || !Url) return "a link needs \"code\" and \"url\" strings";
  Link.Code = *Code;
  Link.Address = *Url;
  // Set before Time runs, so that a link without "created" keeps the time of the import.
  // DisabledAt below gets its default in the same way.
  Link.CreatedAt = Now;
  if (!Time("created", Link.CreatedAt) || !Time("expires", Link.ExpiresAt)) return "a time is not like 2026-01-31T12:00:00Z";
  if (!Number("visits", Link.Visits) || !Number("max_visits", Link.MaxVisits)) return "a count is not a whole number";
  if (State && *State == "disabled") {
    Link.DisabledAt = Now;
    if (!Time("disabled", Link.DisabledAt)) return "a time is not like 2026-01-31T12:00:00Z";
    Link.DisabledReason = Str("reason").value_or("");
  } else if (State && *State != "active" && *State != "expired") {
    return "unknown state " + *State;
  }
  return Checked(Link);
}

// Left counts down, so the file's last record comes first. Five good records with Max 2 give 5 and
// 4, then 3 and 2, then 1, then false. Max must be above 0, or the first call already returns
// false.
bool TLinkFileReader::Next(std::vector<TReadLink>& Batch, size_t Max,
                           const std::function<void(size_t Line, const std::string&)>& Problem) {
  Batch.clear();
  while (Batch.size() < Max && Left > 0) {
    const TRecord& Record = Found[--Left];
    const std::string_view Raw = Text.substr(Record.Begin, Record.End - Record.Begin);
    TReadLink Read;
    Read.Line = Record.Line;
    const std::string Why = Format == TImportFormat::Csv ? LinkOfCsv(CsvFields(Raw), Read.Link) : LinkOfJson(Raw, Read.Link);
    if (!Why.empty()) {
      // Bad records do not count towards Max. The loop goes on past them, so a batch comes back
      // empty only when no records are left.
      Problem(Read.Line, Why);
      continue;
    }
    Batch.push_back(std::move(Read));
  }
  return !Batch.empty();
}
