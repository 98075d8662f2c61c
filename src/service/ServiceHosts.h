// Which hosts are this service. One set of rules judges a request's Host header (a foreign name is
// the mark of DNS rebinding), the origin of a page that asks to create links, and an address that
// is to get a short link (an address of the service itself would make chains of redirects).
//
// Hosts are compared by what a browser reaches, not by spelling: the host is percent-decoded and
// mapped as browsers map names (UTS #46: letter case, full-width forms, other dots); IPv4
// addresses are read in every number form browsers read (1 to 4 parts, each decimal, octal with a
// leading 0 or hex with 0x), IPv6 addresses in any form, IPv4 addresses mapped into IPv6 as IPv4;
// "localhost" and names under it are loopback.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A host as a browser reads it: a canonical name (lower-case ASCII, no trailing dot), or an address.
struct THost {
  std::string Name;                                  // empty for an address
  std::optional<boost::asio::ip::address> Address;  // IPv4 mapped into IPv6 is given as IPv4
};

// The host part of a URL authority (no user info, no port; IPv6 in brackets). None when a browser
// would refuse it (a bad escape, a name IDNA refuses, a number form out of range).
std::optional<THost> ReadHost(std::string_view Host);

// The authority of an http or https address, as written: its host (user info and a trailing dot
// gone; IPv6 in brackets) and its port text. None when the scheme is another or the host is empty.
struct TUrlAuthority {
  std::string_view Host, Port;
  bool Https = false;
  // The address up to the end of its authority ("HTTP://user@Host:80"): all that the rest is read from.
  std::string_view SchemeAndAuthority;
};
std::optional<TUrlAuthority> UrlAuthority(std::string_view Address);

// The parts of an http or https address that decide where it goes.
struct TEndpointOfUrl {
  THost Host;
  unsigned Port = 0;
  bool Https = false;
};
// None when Address is not http(s)://HOST... with a host ReadHost takes and a port up to 65535.
std::optional<TEndpointOfUrl> ReadUrlEndpoint(std::string_view Address);

class TServiceHosts {
public:
  // PublicUrl: scheme and host that short links begin with. Listen: the addresses the service
  // listens on (an unspecified one stands for every address of this machine). ExtraNames: further
  // host names (with or without a port) that reach it, e.g. through a proxy.
  TServiceHosts(std::string_view PublicUrl, const std::vector<boost::asio::ip::tcp::endpoint>& Listen,
                const std::vector<std::string>& ExtraNames);

  // True when the Host header of a request names this service (any port): the public URL's host,
  // an extra name, an address it listens on, or "localhost" when it listens on loopback. An empty
  // Host (HTTP/1.0) is let through.
  bool IsOwnHostHeader(std::string_view HostHeader) const;

  // True when Origin ("scheme://host[:port]", as browsers send it; or a whole address, as in a
  // Referer, whose origin is taken) is this service's: the public URL's origin, or plain http on
  // the host and port the request was sent to (HostHeader, already judged by IsOwnHostHeader).
  bool IsOwnOrigin(std::string_view Origin, std::string_view HostHeader) const;

  // True when the http(s) address would reach this service: the public URL's host and port (the
  // default port of each scheme filled in), an extra name on its port, or an address it listens
  // on (also loopback, "localhost" or the unspecified address, which reach a loopback listener)
  // on the port it listens on.
  bool IsServiceAddress(std::string_view Address) const;

private:
  bool IsOwnName(const std::string& Name) const;
  // Whether connecting to Address (on Port; none: on any port) reaches a listener of the service.
  bool IsListenAddress(const boost::asio::ip::address& Address, std::optional<unsigned> Port) const;

  std::optional<TEndpointOfUrl> Public;
  std::vector<boost::asio::ip::tcp::endpoint> Listen;
  std::vector<std::string> Names;                        // the public name and the extra names
  std::vector<std::pair<std::string, unsigned>> NamedEndpoints;  // the names with their ports
  std::vector<boost::asio::ip::address> LocalAddresses;  // of this machine, when listening on all
  std::vector<std::string> PlainHostHeaders;             // exact Host values let through at once
  bool LoopbackListener = false;
};
