#include "service/LinkImport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "service/LinkCodes.h"
#include "service/LinkViews.h"

namespace {

// A record longer than this is no export line (addresses are at most 4 KiB).
constexpr size_t MaxRecordBytes = 64 * 1024;

std::string Lower(std::string_view Text) {
  std::string Out(Text);
  std::transform(Out.begin(), Out.end(), Out.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  return Out;
}

std::string_view Trimmed(std::string_view Text) {
  while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t')) Text.remove_prefix(1);
  while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t')) Text.remove_suffix(1);
  return Text;
}

std::optional<int64_t> Count(std::string_view Text) {
  int64_t Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Error != std::errc() || End != Text.data() + Text.size() || Value < 0) return std::nullopt;
  return Value;
}

}  // namespace

TLinkFileReader::TLinkFileReader(std::istream& AIn, TImportFormat AFormat, int64_t ANow,
                                 std::function<bool(std::string_view Address)> AAcceptable)
    : In(AIn), Format(AFormat), Now(ANow), Acceptable(std::move(AAcceptable)) {}

bool TLinkFileReader::ReadCsvRecord(std::vector<std::string>& Fields) {
  Fields.clear();
  std::string Line;
  if (!std::getline(In, Line)) return false;
  RecordLine = ++LineNumber;
  std::string Field;
  bool Quoted = false;
  size_t Bytes = 0;
  for (;;) {
    Bytes += Line.size();
    for (size_t I = 0; I < Line.size(); ++I) {
      const char C = Line[I];
      if (Quoted) {
        if (C == '"') {
          if (I + 1 < Line.size() && Line[I + 1] == '"') {
            Field += '"';
            ++I;
          } else {
            Quoted = false;
          }
        } else {
          Field += C;
        }
      } else if (C == '"') {
        Quoted = true;
      } else if (C == ',') {
        Fields.push_back(std::move(Field));
        Field.clear();
      } else if (C == '\r' && I + 1 == Line.size()) {
        // the CR of a CR LF line end
      } else {
        Field += C;
      }
    }
    if (!Quoted) break;
    // A quoted field goes on over the line break.
    if (Bytes > MaxRecordBytes || !std::getline(In, Line)) throw std::runtime_error("line " + std::to_string(LineNumber) + ": a quoted field is not closed");
    ++LineNumber;
    Field += '\n';
  }
  Fields.push_back(std::move(Field));
  return true;
}

void TLinkFileReader::ReadHeader() {
  HeaderRead = true;
  if (Format == TImportFormat::Jsonl) return;
  std::vector<std::string> Names;
  if (!ReadCsvRecord(Names)) throw std::runtime_error("the file is empty");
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

std::string TLinkFileReader::Checked(TStoredLink& Link) {
  if (!IsLinkCode(Link.Code) && !IsChosenName(Link.Code)) return "the code " + Link.Code + " is not one this service can serve";
  if (IsReservedName(Link.Code)) return "the code " + Link.Code + " is a name the service keeps for itself";
  if (!Acceptable(Link.Address)) return "the address is not one the service accepts";
  if (!IsReasonText(Link.DisabledReason)) return "the reason is not one line of at most 500 bytes";
  return "";
}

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
        if (Link.Code.starts_with('/')) Link.Code.erase(0, Link.Code.rfind('/') + 1);
        break;
      case TField::Url: Link.Address = std::string(Value); break;
      case TField::Reason: Link.DisabledReason = std::string(Value); break;
      case TField::State:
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
  if (Disabled) Link.DisabledAt = Now;
  return Checked(Link);
}

std::string TLinkFileReader::LinkOfJson(const std::string& Text, TStoredLink& Link) {
  Link = TStoredLink{};
  const nlohmann::json Json = nlohmann::json::parse(Text, nullptr, false);
  if (!Json.is_object()) return "not a JSON object";
  const auto Str = [&](const char* Key) -> std::optional<std::string> {
    const auto It = Json.find(Key);
    if (It == Json.end() || !It->is_string()) return std::nullopt;
    return It->get<std::string>();
  };
  const auto Time = [&](const char* Key, int64_t& Out) {
    const std::optional<std::string> Value = Str(Key);
    if (!Value) return Json.find(Key) == Json.end();
    const std::optional<int64_t> Seconds = ParseIsoTime(*Value);
    if (Seconds) Out = *Seconds;
    return Seconds.has_value() && *Seconds != 0;
  };
  const auto Number = [&](const char* Key, int64_t& Out) {
    const auto It = Json.find(Key);
    if (It == Json.end()) return true;
    if (!It->is_number_unsigned()) return false;
    Out = It->get<int64_t>();
    return Out >= 0;
  };
  const std::optional<std::string> Code = Str("code"), Url = Str("url"), State = Str("state");
  if (!Code || !Url) return "a link needs \"code\" and \"url\" strings";
  Link.Code = *Code;
  Link.Address = *Url;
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

bool TLinkFileReader::Next(std::vector<TReadLink>& Batch, size_t Max,
                           const std::function<void(size_t Line, const std::string&)>& Problem) {
  Batch.clear();
  if (!HeaderRead) ReadHeader();
  std::vector<std::string> Fields;
  std::string Line;
  while (Batch.size() < Max) {
    TReadLink Read;
    std::string Why;
    if (Format == TImportFormat::Csv) {
      if (!ReadCsvRecord(Fields)) break;
      Read.Line = RecordLine;
      if (Fields.size() == 1 && Trimmed(Fields[0]).empty()) continue;  // an empty line
      Why = LinkOfCsv(Fields, Read.Link);
    } else {
      if (!std::getline(In, Line)) break;
      Read.Line = ++LineNumber;
      if (Trimmed(Line).empty() || Line == "\r") continue;
      Why = LinkOfJson(Line, Read.Link);
    }
    if (!Why.empty()) {
      Problem(Read.Line, Why);
      continue;
    }
    Batch.push_back(std::move(Read));
  }
  if (In.bad()) throw std::runtime_error("the file cannot be read");
  return !Batch.empty();
}
