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
  // Maps the file at Path and finds where each of its records begins; Now stands in for missing
  // creation times and the times of disabling; Acceptable judges the addresses (as the service
  // judges those it is sent). Throws std::runtime_error for a file that cannot be read at all (no
  // such file, no known header, a quoted field that is never closed).
  TLinkFileReader(const std::string& Path, TImportFormat AFormat, int64_t ANow,
                  std::function<bool(std::string_view Address)> AAcceptable);
  TLinkFileReader(const TLinkFileReader&) = delete;
  TLinkFileReader& operator=(const TLinkFileReader&) = delete;

  // Up to Max further links into Batch (emptied first), from the end of the file to its start: an
  // export lists the newest link first, and stored oldest first the links list as they did. Each
  // record that holds no usable link is told to Problem (its line, and why) and skipped. False
  // when the file is through and Batch empty.
  bool Next(std::vector<TReadLink>& Batch, size_t Max, const std::function<void(size_t Line, const std::string&)>& Problem);

  // Records (links, good or not) in the file.
  size_t Records() const { return Found.size(); }

private:
  enum class TField { Skip, Code, State, Created, Visits, Url, Reason, Expires, MaxVisits };
  struct TRecord {
    size_t Begin, End, Line;
  };
  // The end of the record that begins at Begin (past its line end); Lines counts the line ends in it.
  size_t RecordEnd(size_t Begin, size_t& Lines) const;
  // The fields of the CSV record Text (RFC 4180: quotes, doubled quotes, line breaks in quotes).
  static std::vector<std::string> CsvFields(std::string_view Text);
  void ReadHeader(std::string_view Text);
  // The link of a record, or the reason it is none.
  std::string LinkOfCsv(const std::vector<std::string>& Fields, TStoredLink& Link);
  std::string LinkOfJson(std::string_view Text, TStoredLink& Link);
  std::string Checked(TStoredLink& Link);

  // The file mapped into memory; unmapped also when the constructor gives up on the file.
  struct TMapping {
    std::string_view Text;
    TMapping() = default;
    TMapping(const TMapping&) = delete;
    TMapping& operator=(const TMapping&) = delete;
    ~TMapping();
  };

  const TImportFormat Format;
  const int64_t Now;
  std::function<bool(std::string_view)> Acceptable;
  TMapping Mapping;
  std::string_view& Text = Mapping.Text;
  std::vector<TField> Columns;
  std::vector<TRecord> Found;
  size_t Left = 0;  // records not yet read: Found[0, Left)
};
