// What every link store promises (service/storage/LinkStore.h), as one suite of cases that each
// backend's test program instantiates over databases of its own:
//
//   INSTANTIATE_TEST_SUITE_P(Sqlite, LinkStoreContract, testing::Values(TStoreBackend{"sqlite", ...}),
//                            BackendName);
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/LinkCodes.h"
#include "service/storage/LinkStore.h"

// One database of a backend, new and empty, for one test; removed with the object.
class TStoreDatabase {
public:
  virtual ~TStoreDatabase() = default;
  // A store on the database with its schema made: each call opens another one, as another process
  // (another instance of the service) would.
  virtual std::unique_ptr<TLinkStore> Open() = 0;
  // Runs Statement on the database itself, past every store; gives each row of the result on a line
  // of its own, its columns joined by '|' (as psql prints without alignment).
  virtual std::string Sql(const std::string& Statement) = 0;
  // The schema version that the database holds, and making it hold another one, as a program of
  // that version would have left it.
  virtual int64_t SchemaVersion() = 0;
  virtual void SetSchemaVersion(int64_t Version) = 0;
};

struct TStoreBackend {
  std::string Name;  // names the instantiated cases
  // A new database; Name (lower-case letters, digits and '_') is unique in the test program.
  std::function<std::unique_ptr<TStoreDatabase>(const std::string& Name)> NewDatabase;
};

inline void PrintTo(const TStoreBackend& Backend, std::ostream* Out) { *Out << Backend.Name; }
inline std::string BackendName(const testing::TestParamInfo<TStoreBackend>& Info) { return Info.param.Name; }

// Each case starts with a new database of the backend and one store on it.
class LinkStoreContract : public testing::TestWithParam<TStoreBackend> {
protected:
  void SetUp() override;

  std::unique_ptr<TStoreDatabase> Database;
  std::unique_ptr<TLinkStore> Store;
};

// The codes alone of Store.InsertOrGetLinks.
std::vector<std::string> StoreCodes(TLinkStore& Store, std::span<const std::string_view> Addresses,
                                    const TCodeSource& NewCode = NewLinkCode);
std::vector<std::string> StoreCodes(TLinkStore& Store, const std::vector<std::string>& Addresses,
                                    const TCodeSource& NewCode = NewLinkCode);
