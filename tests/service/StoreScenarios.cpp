#include "StoreScenarios.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "service/ApiKeys.h"
#include "service/LinkCodes.h"

void BatchGivesWayBetweenParts(TLinkStore& Store, TLinkStore* OtherWriter) {
  TLinkStore& OtherStore = OtherWriter ? *OtherWriter : Store;
  std::vector<std::string> Addresses;
  for (int I = 0; I < 25; ++I) Addresses.push_back("http://turns.example/" + std::to_string(I));
  Addresses.push_back(Addresses[3]);  // a repeat within the batch
  const std::vector<std::string_view> Batch(Addresses.begin(), Addresses.end());

  // The other writer runs on a thread of its own, as another client would: a store that gave way
  // with its transaction (or its writer lock) still held would keep it waiting.
  std::vector<TBatchLink> Other;
  int GaveWay = 0;
  const TBatchTurns Waited{10, [] { return true; }, [&] {
                             if (GaveWay++ > 0) return;
                             auto Done = std::async(std::launch::async, [&] { return OtherStore.InsertOrGetLinks(Batch, NewLinkCode); });
                             ASSERT_EQ(Done.wait_for(std::chrono::seconds(20)), std::future_status::ready)
                                 << "the other writer waits for the batch that gave way";
                             Other = Done.get();
                           }};
  const std::vector<TBatchLink> Links = Store.InsertOrGetLinks(Batch, NewLinkCode, &Waited);
  EXPECT_EQ(GaveWay, 2) << "25 distinct addresses in parts of 10";
  ASSERT_EQ(Links.size(), Batch.size());
  ASSERT_EQ(Other.size(), Batch.size());
  int Created = 0;
  for (size_t I = 0; I < Batch.size(); ++I) {
    SCOPED_TRACE(Addresses[I]);
    EXPECT_EQ(Links[I].Code, Other[I].Code) << "one code per address, whoever stored it";
    EXPECT_FALSE(Links[I].Created && Other[I].Created);
    Created += Links[I].Created;
    Created += Other[I].Created;
  }
  EXPECT_EQ(Links[25].Code, Links[3].Code);
  EXPECT_FALSE(Links[25].Created);
  // The first part (10 addresses, one of them perhaps the repeat) was committed before the other
  // writer came; the rest of the batch found what the other writer stored.
  const auto BatchCreated = std::count_if(Links.begin(), Links.end(), [](const TBatchLink& L) { return L.Created; });
  EXPECT_GE(BatchCreated, 9);
  EXPECT_LE(BatchCreated, 10);
  EXPECT_EQ(Created, 25);
  EXPECT_EQ(Store.CountLinks(), 25);
  for (size_t I = 0; I < 25; ++I) EXPECT_EQ(Store.Find(Links[I].Code)->Address, Addresses[I]);

  // Nobody waits: one stretch, no pause, and every new address created once.
  std::vector<std::string> More;
  for (int I = 0; I < 35; ++I) More.push_back("http://alone.example/" + std::to_string(I));
  More.push_back(More[0]);
  const std::vector<std::string_view> Alone(More.begin(), More.end());
  int Pauses = 0;
  const TBatchTurns Unwaited{10, [] { return false; }, [&] { ++Pauses; }};
  const std::vector<TBatchLink> AloneLinks = Store.InsertOrGetLinks(Alone, NewLinkCode, &Unwaited);
  EXPECT_EQ(Pauses, 0);
  EXPECT_EQ(std::count_if(AloneLinks.begin(), AloneLinks.end(), [](const TBatchLink& L) { return L.Created; }), 35);
  EXPECT_EQ(AloneLinks[35].Code, AloneLinks[0].Code);
  EXPECT_EQ(Store.CountLinks(), 60);
}

void StoredAddressLateInALongBatchKeepsItsCode(TLinkStore& Store) {
  std::vector<std::string> Addresses;
  for (int I = 0; I < 40; ++I) Addresses.push_back("http://late.example/" + std::to_string(I));
  // The hex SHA-256 sorts as the digest's bytes do.
  const std::string Last = *std::max_element(Addresses.begin(), Addresses.end(), [](const std::string& A, const std::string& B) {
    return ApiKeyDigest(A) < ApiKeyDigest(B);
  });
  const int64_t Before = Store.CountLinks();
  const std::string_view Alone[] = {Last};
  const std::string Kept = Store.InsertOrGetLinks(Alone, NewLinkCode)[0].Code;

  const std::vector<std::string_view> Batch(Addresses.begin(), Addresses.end());
  const TBatchTurns Unwaited{10, [] { return false; }, [] { ADD_FAILURE() << "gave way with nobody waiting"; }};
  const std::vector<TBatchLink> Links = Store.InsertOrGetLinks(Batch, NewLinkCode, &Unwaited);
  ASSERT_EQ(Links.size(), Batch.size());
  for (size_t I = 0; I < Batch.size(); ++I) {
    SCOPED_TRACE(Addresses[I]);
    if (Addresses[I] == Last) {
      EXPECT_EQ(Links[I].Code, Kept);
      EXPECT_FALSE(Links[I].Created);
    } else {
      EXPECT_TRUE(Links[I].Created);
      EXPECT_EQ(Store.Find(Links[I].Code)->Address, Addresses[I]);
    }
  }
  EXPECT_EQ(Store.CountLinks(), Before + 40);
}
