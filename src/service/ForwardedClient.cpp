/*
 * Finds the client address by walking X-Forwarded-For from its right end, past trusted proxies, to
 * the first address outside their ranges. An untrusted peer is returned before the header is
 * looked at.
 */
#include "service/ForwardedClient.h"

#include <string>
#include <string_view>
#include <vector>

#include "scan/ByteText.h"
#include "service/IpAddresses.h"

namespace asio = boost::asio;

namespace {

// One entry of the header: an address, bare or in brackets ("[2001:db8::1]"); none for anything else.
std::optional<asio::ip::address> EntryAddress(std::string_view Entry) {
  Entry = TrimBytes(Entry, " \t");
  if (Entry.size() >= 2 && Entry.front() == '[' && Entry.back() == ']') Entry = Entry.substr(1, Entry.size() - 2);
  boost::system::error_code Error;
  const asio::ip::address Address = asio::ip::make_address(std::string(Entry), Error);
  if (Error) return std::nullopt;
  return Unmapped(Address);
}

}  // namespace

std::optional<asio::ip::address> ForwardedClient(const THttpRequestHead& Head, const asio::ip::address& Peer,
                                                 const TNetworkRanges& TrustedProxies) {
  if (TrustedProxies.Empty() || !TrustedProxies.Contains(Peer)) return Peer;
  std::vector<std::string_view> Entries;
  const auto [First, Last] = Head.equal_range("X-Forwarded-For");
  for (auto Field = First; Field != Last; ++Field) {
    std::string_view Value(Field->value().data(), Field->value().size());
    while (true) {
      const size_t Comma = Value.find(',');
      // An empty piece, as in "a,,b" or an empty header value, is kept as an entry and gives none
      // if the walk reaches it.
      Entries.push_back(Value.substr(0, Comma));
      if (Comma == std::string_view::npos) break;
      Value.remove_prefix(Comma + 1);
    }
  }
  // Stays the answer when the trusted peer sent no such header.
  asio::ip::address Client = Peer;
  for (auto Entry = Entries.rbegin(); Entry != Entries.rend(); ++Entry) {
    const std::optional<asio::ip::address> Address = EntryAddress(*Entry);
    if (!Address) return std::nullopt;
    Client = *Address;
    if (!TrustedProxies.Contains(Client)) break;
  }
  return Client;
}
