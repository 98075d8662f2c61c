#include "service/ClientLimits.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "scan/ByteText.h"
#include "service/IpAddresses.h"

namespace asio = boost::asio;

namespace {

// How often the table of buckets is swept for full ones.
constexpr auto SweepInterval = std::chrono::seconds(60);

}  // namespace

TNetworkRanges TNetworkRanges::Parse(std::string_view Text) {
  TNetworkRanges Ranges;
  while (!Text.empty()) {
    const size_t Comma = Text.find(',');
    const std::string Piece(TrimBytes(Text.substr(0, Comma), " "));
    Text = Comma == std::string_view::npos ? std::string_view() : Text.substr(Comma + 1);
    // Empty pieces are skipped, so a trailing comma does no harm and an empty text gives a set
    // that contains nothing.
    if (Piece.empty()) continue;
    boost::system::error_code Error;
    const size_t Slash = Piece.find('/');
    const asio::ip::address Address = asio::ip::make_address(Piece.substr(0, Slash), Error);
    if (Error) throw std::invalid_argument("not an address range: " + Piece);
    int Prefix = Address.is_v4() ? 32 : 128;
    if (Slash != std::string::npos) {
      const std::string Bits = Piece.substr(Slash + 1);
      // Digits only, and at most three, so std::stoi can neither see a sign nor overflow; "/33" on
      // an IPv4 address is then refused by value.
      if (Bits.empty() || Bits.size() > 3 || !std::all_of(Bits.begin(), Bits.end(), [](char C) { return C >= '0' && C <= '9'; }) ||
          std::stoi(Bits) > Prefix)
        throw std::invalid_argument("not an address range: " + Piece);
      Prefix = std::stoi(Bits);
    }
    if (Address.is_v4())
      Ranges.V4.push_back(asio::ip::network_v4(Address.to_v4(), static_cast<unsigned short>(Prefix)).canonical());
    else
      Ranges.V6.push_back(asio::ip::network_v6(Address.to_v6(), static_cast<unsigned short>(Prefix)).canonical());
  }
  return Ranges;
}

bool TNetworkRanges::Contains(const asio::ip::address& AAddress) const {
  const asio::ip::address Address = Unmapped(AAddress);
  const auto InV6 = [&](const asio::ip::address_v6& V6Address) {
    const asio::ip::network_v6 One(V6Address, 128);
    // is_subnet_of is strict, so a range of one address needs the test for equality.
    return std::any_of(V6.begin(), V6.end(), [&](const auto& Range) { return One == Range || One.is_subnet_of(Range); });
  };
  if (Address.is_v4()) {
    const asio::ip::network_v4 One(Address.to_v4(), 32);
    // An IPv6 range may be written for IPv4 clients as their mapped form (::ffff:127.0.0.1).
    return std::any_of(V4.begin(), V4.end(), [&](const auto& Range) { return One == Range || One.is_subnet_of(Range); }) ||
           InV6(asio::ip::make_address_v6(asio::ip::v4_mapped, Address.to_v4()));
  }
  return InV6(Address.to_v6());
}

// 120 per minute means a burst of up to 120 and two tokens regained per second.
TRateLimiter::TRateLimiter(double PerMinute) : Capacity(PerMinute), PerSecond(PerMinute / 60.0) {}

bool TRateLimiter::TryTake(const asio::ip::address& Client, double Count, TClock::time_point Now) {
  if (Capacity <= 0) return true;
  const asio::ip::address Address = Unmapped(Client);
  // The raw bytes are copied into the string before the temporary array they come from is gone.
  // Four or sixteen bytes follow the 'a', so keys of the two families cannot meet.
  const std::string Key = "a" + (Address.is_v4() ? std::string(reinterpret_cast<const char*>(Address.to_v4().to_bytes().data()), 4)
                                                : std::string(reinterpret_cast<const char*>(Address.to_v6().to_bytes().data()), 16));
  return TryTakeFrom(Key, Count, Now);
}

bool TRateLimiter::TryTake(std::string_view Name, double Count, TClock::time_point Now) {
  if (Capacity <= 0) return true;
  return TryTakeFrom("n" + std::string(Name), Count, Now);
}

bool TRateLimiter::TryTakeFrom(const std::string& Key, double Count, TClock::time_point Now) {
  std::lock_guard Lock(Mutex);
  // Swept before the lookup, so the bucket referred to below cannot be erased while in use.
  if (Now - LastSweep > SweepInterval) ForgetFullBuckets(Now);
  // A new bucket starts full, which is why forgetting a full one changes nothing for its client.
  auto [It, New] = Buckets.try_emplace(Key, TBucket{Capacity, Now});
  TBucket& Bucket = It->second;
  const double Elapsed = std::chrono::duration<double>(Now - Bucket.Updated).count();
  // With a Capacity of 60, a bucket of 10 tokens holds 15 after five seconds.
  Bucket.Tokens = std::min(Capacity, Bucket.Tokens + Elapsed * PerSecond);
  Bucket.Updated = Now;
  // The refill stays booked on a refusal. A Count above Capacity is refused however long the
  // client waits.
  if (Bucket.Tokens < Count) return false;
  Bucket.Tokens -= Count;
  return true;
}

void TRateLimiter::ForgetFullBuckets(TClock::time_point Now) {
  LastSweep = Now;
  std::erase_if(Buckets, [&](const auto& Entry) {
    const double Elapsed = std::chrono::duration<double>(Now - Entry.second.Updated).count();
    return Entry.second.Tokens + Elapsed * PerSecond >= Capacity;
  });
}
