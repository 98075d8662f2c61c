#include "service/ServiceHosts.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <cstdint>
#include <tuple>

#include "scan/AsciiCase.h"
#include "scan/ByteText.h"
#include "service/IpAddresses.h"

namespace asio = boost::asio;

namespace {

// One part of an IPv4 address in a browser's number forms: "0x1F" hex, "017" octal, "12" decimal
// ("0x" alone is 0). None when it is not a number; values beyond 2^32 are held at 2^32.
std::optional<uint64_t> Ipv4Number(std::string_view Part) {
  if (Part.empty()) return std::nullopt;
  unsigned Radix = 10;
  if (Part.size() >= 2 && Part[0] == '0' && (Part[1] == 'x' || Part[1] == 'X')) {
    Radix = 16;
    Part.remove_prefix(2);
  } else if (Part.size() >= 2 && Part[0] == '0') {
    Radix = 8;
    Part.remove_prefix(1);
  }
  uint64_t Value = 0;
  for (const char C : Part) {
    unsigned Digit;
    if (C >= '0' && C <= '9') Digit = static_cast<unsigned>(C - '0');
    else if (C >= 'a' && C <= 'f') Digit = static_cast<unsigned>(C - 'a' + 10);
    else if (C >= 'A' && C <= 'F') Digit = static_cast<unsigned>(C - 'A' + 10);
    else return std::nullopt;
    if (Digit >= Radix) return std::nullopt;
    Value = std::min<uint64_t>(Value * Radix + Digit, uint64_t{1} << 32);
  }
  return Value;
}

// Whether a browser takes the name as an IPv4 address: its last label (a trailing dot aside) is a
// number.
bool EndsInNumber(std::string_view Name) {
  if (!Name.empty() && Name.back() == '.') Name.remove_suffix(1);
  const std::string_view Last = Name.substr(Name.rfind('.') + 1);
  if (Last.empty()) return false;
  if (Last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return Ipv4Number(Last).has_value() && Last.size() >= 2 && Last[0] == '0' && (Last[1] == 'x' || Last[1] == 'X');
}

// The IPv4 address of a name that ends in a number; none when it is out of range.
std::optional<asio::ip::address_v4> ParseIpv4(std::string_view Name) {
  std::vector<std::string_view> Parts;
  while (true) {
    const size_t Dot = Name.find('.');
    Parts.push_back(Name.substr(0, Dot));
    if (Dot == std::string_view::npos) break;
    Name.remove_prefix(Dot + 1);
  }
  if (Parts.size() > 1 && Parts.back().empty()) Parts.pop_back();
  if (Parts.size() > 4) return std::nullopt;
  uint64_t Value = 0;
  for (size_t I = 0; I < Parts.size(); ++I) {
    const std::optional<uint64_t> Number = Ipv4Number(Parts[I]);
    if (!Number) return std::nullopt;
    const bool Last = I + 1 == Parts.size();
    // Every part but the last is one byte; the last fills the bytes that are left.
    const uint64_t Room = Last ? uint64_t{1} << (8 * (4 - I)) : 256;
    if (*Number >= Room) return std::nullopt;
    Value = Last ? Value * Room + *Number : Value * 256 + *Number;
  }
  return asio::ip::address_v4(static_cast<uint32_t>(Value));
}

// A name mapped as browsers map host names (UTS #46, non-transitional): ASCII in lower case, the
// labels of other scripts as "xn--". None when IDNA refuses it.
std::optional<std::string> MappedName(std::string_view Name) {
  // Plain ASCII names (most of them) map to themselves in lower case; IDNA is needed for the rest
  // and for "xn--" labels, which it checks.
  const bool Plain = std::all_of(Name.begin(), Name.end(), [](char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '.' || C == '-' || C == '_';
  });
  if (Plain) {
    // "xn--" in any letter case ("xN--") marks a label that IDNA must check.
    std::string Lower = LowerCase(Name);
    if (!Lower.starts_with("xn--") && Lower.find(".xn--") == std::string::npos && Lower.find("..") == std::string::npos)
      return Lower;
  }
  UErrorCode Status = U_ZERO_ERROR;
  static UIDNA* const Idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &Status);
  if (!Idna) return std::nullopt;
  std::string Out(Name.size() * 4 + 64, '\0');
  UIDNAInfo Info = UIDNA_INFO_INITIALIZER;
  Status = U_ZERO_ERROR;
  const int32_t Length = uidna_nameToASCII_UTF8(Idna, Name.data(), static_cast<int32_t>(Name.size()), Out.data(),
                                                static_cast<int32_t>(Out.size()), &Info, &Status);
  // Errors that browsers let pass: empty labels (a trailing dot) and hyphens in odd places.
  constexpr uint32_t Tolerated = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                 UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  if (U_FAILURE(Status) || (Info.errors & ~Tolerated) != 0) return std::nullopt;
  Out.resize(static_cast<size_t>(Length));
  return Out;
}

bool IsLocalhostName(std::string_view Name) { return Name == "localhost" || Name.ends_with(".localhost"); }

std::vector<asio::ip::address> MachineAddresses() {
  std::vector<asio::ip::address> Out;
  ifaddrs* List = nullptr;
  if (getifaddrs(&List) != 0) return Out;
  for (const ifaddrs* Entry = List; Entry; Entry = Entry->ifa_next) {
    if (!Entry->ifa_addr) continue;
    if (Entry->ifa_addr->sa_family == AF_INET) {
      const auto* In = reinterpret_cast<const sockaddr_in*>(Entry->ifa_addr);
      Out.push_back(asio::ip::address_v4(ntohl(In->sin_addr.s_addr)));
    } else if (Entry->ifa_addr->sa_family == AF_INET6) {
      const auto* In6 = reinterpret_cast<const sockaddr_in6*>(Entry->ifa_addr);
      asio::ip::address_v6::bytes_type Bytes;
      std::copy(std::begin(In6->sin6_addr.s6_addr), std::end(In6->sin6_addr.s6_addr), Bytes.begin());
      Out.push_back(asio::ip::address_v6(Bytes));
    }
  }
  freeifaddrs(List);
  return Out;
}

// "host[:port]" split at the port's colon (an IPv6 host keeps its brackets).
std::pair<std::string_view, std::string_view> SplitPort(std::string_view Authority) {
  const size_t Bracket = Authority.rfind(']');
  const size_t Colon = Authority.rfind(':');
  if (Colon == std::string_view::npos || (Bracket != std::string_view::npos && Colon < Bracket)) return {Authority, {}};
  return {Authority.substr(0, Colon), Authority.substr(Colon + 1)};
}

// A port of digits up to 65535 (leading zeros allowed); empty gives Default.
std::optional<unsigned> ReadPort(std::string_view Port, unsigned Default) {
  if (Port.empty()) return Default;
  while (Port.size() > 1 && Port.front() == '0') Port.remove_prefix(1);
  if (Port.size() > 5 || Port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const unsigned Value = static_cast<unsigned>(std::stoul(std::string(Port)));
  if (Value > 65535) return std::nullopt;
  return Value;
}

bool SameHost(const THost& A, const THost& B) {
  if (A.Address || B.Address) return A.Address && B.Address && *A.Address == *B.Address;
  return A.Name == B.Name;
}

}  // namespace

std::optional<THost> ReadHost(std::string_view Host) {
  if (Host.empty()) return std::nullopt;
  if (Host.front() == '[') {
    if (Host.size() < 3 || Host.back() != ']') return std::nullopt;
    const std::string Inside(Host.substr(1, Host.size() - 2));
    if (Inside.find('%') != std::string::npos) return std::nullopt;  // zone ids are not for URLs
    boost::system::error_code Error;
    const asio::ip::address_v6 Address = asio::ip::make_address_v6(Inside, Error);
    if (Error) return std::nullopt;
    return THost{{}, Unmapped(Address)};
  }
  std::string Decoded;
  if (PercentDecode(Host, Decoded, false) != std::string_view::npos) return std::nullopt;
  std::optional<std::string> Name = MappedName(Decoded);
  if (!Name || Name->empty()) return std::nullopt;
  if (EndsInNumber(*Name)) {
    const std::optional<asio::ip::address_v4> Address = ParseIpv4(*Name);
    if (!Address) return std::nullopt;
    return THost{{}, asio::ip::address(*Address)};
  }
  if (Name->back() == '.') Name->pop_back();
  // Names of letters, digits, hyphens, underscores and dots only: others reach no host that is the
  // service, and are not read further.
  // Empty labels are refused too (they reach no host at all).
  if (Name->empty() || Name->find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_.") != std::string::npos ||
      Name->front() == '.' || Name->back() == '.' || Name->find("..") != std::string::npos)
    return std::nullopt;
  return THost{std::move(*Name), std::nullopt};
}

std::optional<TUrlAuthority> UrlAuthority(std::string_view Address) {
  TUrlAuthority Out;
  const std::string_view Whole = Address;
  if (StartsWithLowerCased(Address, "http://")) {
    Address.remove_prefix(7);
  } else if (StartsWithLowerCased(Address, "https://")) {
    Address.remove_prefix(8);
    Out.Https = true;
  } else {
    return std::nullopt;
  }
  std::string_view Authority = Address.substr(0, Address.find_first_of("/?#\\"));
  Out.SchemeAndAuthority = Whole.substr(0, static_cast<size_t>(Authority.data() + Authority.size() - Whole.data()));
  if (const size_t At = Authority.rfind('@'); At != std::string_view::npos) Authority.remove_prefix(At + 1);
  std::tie(Out.Host, Out.Port) = SplitPort(Authority);
  if (!Out.Host.empty() && Out.Host.back() == '.' && Out.Host.front() != '[') Out.Host.remove_suffix(1);
  if (Out.Host.empty()) return std::nullopt;
  return Out;
}

std::optional<TEndpointOfUrl> ReadUrlEndpoint(std::string_view Address) {
  const std::optional<TUrlAuthority> Authority = UrlAuthority(Address);
  if (!Authority) return std::nullopt;
  std::optional<THost> Host = ReadHost(Authority->Host);
  const std::optional<unsigned> Port = ReadPort(Authority->Port, Authority->Https ? 443 : 80);
  if (!Host || !Port) return std::nullopt;
  return TEndpointOfUrl{std::move(*Host), *Port, Authority->Https};
}

TServiceHosts::TServiceHosts(std::string_view PublicUrl, const std::vector<asio::ip::tcp::endpoint>& AListen,
                             const std::vector<std::string>& ExtraNames)
    : Public(ReadUrlEndpoint(PublicUrl)), Listen(AListen) {
  if (Public && !Public->Host.Address) {
    Names.push_back(Public->Host.Name);
    NamedEndpoints.emplace_back(Public->Host.Name, Public->Port);
  }
  for (const std::string& Extra : ExtraNames) {
    const auto [HostText, PortText] = SplitPort(Extra);
    const std::optional<THost> Host = ReadHost(HostText);
    if (!Host || Host->Address) continue;  // addresses are judged by the listen addresses
    Names.push_back(Host->Name);
    // A name without a port reaches the service on the public URL's port and the listen ports.
    if (const std::optional<unsigned> Port = ReadPort(PortText, 0); Port && *Port != 0) {
      NamedEndpoints.emplace_back(Host->Name, *Port);
    } else {
      if (Public) NamedEndpoints.emplace_back(Host->Name, Public->Port);
      for (const auto& Endpoint : AListen) NamedEndpoints.emplace_back(Host->Name, Endpoint.port());
    }
  }
  bool Everywhere = false;
  for (const auto& Endpoint : Listen) {
    const asio::ip::address Address = Unmapped(Endpoint.address());
    LoopbackListener = LoopbackListener || Address.is_loopback() || Address.is_unspecified();
    Everywhere = Everywhere || Address.is_unspecified();
    const std::string Text = Address.is_v6() ? "[" + Address.to_string() + "]" : Address.to_string();
    PlainHostHeaders.push_back(Text);
    PlainHostHeaders.push_back(Text + ":" + std::to_string(Endpoint.port()));
  }
  if (Everywhere) LocalAddresses = MachineAddresses();
  for (const std::string& Name : Names) PlainHostHeaders.push_back(Name);
}

bool TServiceHosts::IsOwnName(const std::string& Name) const {
  return std::find(Names.begin(), Names.end(), Name) != Names.end();
}

bool TServiceHosts::IsListenAddress(const asio::ip::address& Address, std::optional<unsigned> Port) const {
  for (const auto& Endpoint : Listen) {
    if (Port && Endpoint.port() != *Port) continue;
    const asio::ip::address Own = Unmapped(Endpoint.address());
    if (Own == Address) return true;
    if (Own.is_unspecified() && (Address.is_loopback() || Address.is_unspecified() ||
                                 std::find(LocalAddresses.begin(), LocalAddresses.end(), Address) != LocalAddresses.end()))
      return true;
    // Connecting to the unspecified address reaches this machine's loopback.
    if (Address.is_unspecified() && Own.is_loopback()) return true;
  }
  return false;
}

bool TServiceHosts::IsOwnHostHeader(std::string_view HostHeader) const {
  if (HostHeader.empty()) return true;
  for (const std::string& Plain : PlainHostHeaders)
    if (HostHeader == Plain) return true;
  const std::optional<THost> Host = ReadHost(SplitPort(HostHeader).first);
  if (!Host) return false;
  if (Host->Address) return IsListenAddress(*Host->Address, std::nullopt) || (Public && SameHost(Public->Host, *Host));
  return IsOwnName(Host->Name) || (LoopbackListener && IsLocalhostName(Host->Name));
}

bool TServiceHosts::IsOwnOrigin(std::string_view Origin, std::string_view HostHeader) const {
  const std::optional<TEndpointOfUrl> Asker = ReadUrlEndpoint(Origin);
  if (!Asker) return false;  // "null" and the like: a page that has no origin to trust
  if (Public && Asker->Https == Public->Https && Asker->Port == Public->Port && SameHost(Asker->Host, Public->Host))
    return true;
  if (HostHeader.empty() || Asker->Https) return false;
  const std::optional<TEndpointOfUrl> Target = ReadUrlEndpoint("http://" + std::string(HostHeader));
  return Target && Target->Port == Asker->Port && SameHost(Target->Host, Asker->Host);
}

bool TServiceHosts::IsServiceAddress(std::string_view Address) const {
  const std::optional<TEndpointOfUrl> Target = ReadUrlEndpoint(Address);
  if (!Target) return false;
  if (Target->Host.Address) {
    if (Public && Public->Host.Address && *Public->Host.Address == *Target->Host.Address && Public->Port == Target->Port)
      return true;
    return IsListenAddress(*Target->Host.Address, Target->Port);
  }
  const std::pair<std::string, unsigned> Named(Target->Host.Name, Target->Port);
  if (std::find(NamedEndpoints.begin(), NamedEndpoints.end(), Named) != NamedEndpoints.end()) return true;
  if (IsLocalhostName(Target->Host.Name))
    return IsListenAddress(asio::ip::address_v4::loopback(), Target->Port) ||
           IsListenAddress(asio::ip::address_v6::loopback(), Target->Port);
  return false;
}
