// Client and listen addresses in the one form the service compares them in.
#pragma once

#include <boost/asio/ip/address.hpp>

// An IPv4 address mapped into IPv6 (::ffff:127.0.0.1, as an IPv6 socket sees an IPv4 client) as
// the IPv4 address itself; other addresses as they are.
inline boost::asio::ip::address Unmapped(const boost::asio::ip::address& Address) {
  if (Address.is_v6() && Address.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, Address.to_v6());
  return Address;
}
