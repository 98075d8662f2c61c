// Reading export files for `links import`: what `links list --format csv|jsonl` writes, and the CSV
// exports of two other self-hosted link services, told apart by their header line:
//
//   this service (csv)    code, state, created, visits, url, reason, expires, max_visits
//   Shlink                "Short code", "Long URL", and "Visits" when present (Title, Tags, Domain
//                         and the rest are not used)
//   YOURLS (its Import/Export plugin)   source (the keyword, a leading '/' dropped), target, hits
//
// Header names are compared without regard to letter case; columns that are not used are skipped.
// Missing values take defaults: state active, created now, visits 0, no reason, no end.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "service/storage/LinkStore.h"

enum class TImportFormat { Csv, Jsonl };

// One link read, with the line of the file it began on.
struct TReadLink {
  TStoredLink Link;
  size_t Line = 0;
};

class TLinkFileReader {
public:
  // Reads In as Format; Now stands in for missing creation times and the times of disabling.
  // Acceptable judges the addresses (as the service judges those it is sent).
  TLinkFileReader(std::istream& AIn, TImportFormat AFormat, int64_t ANow,
                  std::function<bool(std::string_view Address)> AAcceptable);

  // Up to Max further links into Batch (emptied first); each line that holds no usable link is
  // told to Problem (its line, and why) and skipped. False when the file is through and Batch empty.
  // Throws std::runtime_error for a file that cannot be read at all (no known header, a read error).
  bool Next(std::vector<TReadLink>& Batch, size_t Max, const std::function<void(size_t Line, const std::string&)>& Problem);

private:
  enum class TField { Skip, Code, State, Created, Visits, Url, Reason, Expires, MaxVisits };
  // The next record's fields (CSV, quotes spanning lines as RFC 4180 has them); false at the end.
  bool ReadCsvRecord(std::vector<std::string>& Fields);
  void ReadHeader();
  // The link of a record, or the reason it is none.
  std::string LinkOfCsv(const std::vector<std::string>& Fields, TStoredLink& Link);
  std::string LinkOfJson(const std::string& Text, TStoredLink& Link);
  std::string Checked(TStoredLink& Link);

  std::istream& In;
  const TImportFormat Format;
  const int64_t Now;
  std::function<bool(std::string_view)> Acceptable;
  std::vector<TField> Columns;
  bool HeaderRead = false;
  size_t LineNumber = 0;  // of the last line read
  size_t RecordLine = 0;  // where the last CSV record began
};
