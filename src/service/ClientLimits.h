// Who may create links and how often: address ranges, and a token bucket per client address.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include <chrono>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

// A set of address ranges in CIDR notation. IPv4 addresses mapped into IPv6 count as IPv4, and an
// IPv6 range holds the IPv4 addresses whose mapped forms it holds (::ffff:127.0.0.1 is 127.0.0.1).
class TNetworkRanges {
public:
  // Parses "127.0.0.0/8,::1,10.1.0.0/16" (a bare address is a range of one). Throws
  // std::invalid_argument naming the piece it cannot read.
  static TNetworkRanges Parse(std::string_view Text);
  bool Contains(const boost::asio::ip::address& Address) const;
  bool Empty() const { return V4.empty() && V6.empty(); }

private:
  std::vector<boost::asio::ip::network_v4> V4;
  std::vector<boost::asio::ip::network_v6> V6;
};

// A token bucket per client address: each client may make Capacity requests at once and regains
// Capacity of them per minute. Buckets that are full again are forgotten, so the table stays small.
class TRateLimiter {
public:
  using TClock = std::chrono::steady_clock;
  // PerMinute 0: no limit.
  explicit TRateLimiter(double PerMinute);
  // Takes Count tokens (default one) of Client's bucket: false when it has fewer (the request is
  // refused, and nothing is taken).
  bool TryTake(const boost::asio::ip::address& Client, double Count, TClock::time_point Now = TClock::now());
  bool TryTake(const boost::asio::ip::address& Client, TClock::time_point Now = TClock::now()) {
    return TryTake(Client, 1, Now);
  }
  // The same for a bucket named by the caller (an API key's name); never one of an address.
  bool TryTake(std::string_view Name, double Count, TClock::time_point Now = TClock::now());
  bool TryTake(std::string_view Name, TClock::time_point Now = TClock::now()) { return TryTake(Name, 1, Now); }

private:
  struct TBucket {
    double Tokens;
    TClock::time_point Updated;
  };
  void ForgetFullBuckets(TClock::time_point Now);
  bool TryTakeFrom(const std::string& Key, double Count, TClock::time_point Now);

  double Capacity;
  double PerSecond;
  std::mutex Mutex;
  std::unordered_map<std::string, TBucket> Buckets;  // by 'a' and the address's bytes, or 'n' and a name
  TClock::time_point LastSweep{};
};
