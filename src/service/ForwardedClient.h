// Who a request comes from when the service sits behind a proxy of its own (nginx with TLS in front).
#pragma once

#include <boost/asio/ip/address.hpp>

#include <optional>

#include "service/ClientLimits.h"
#include "service/http/HttpTypes.h"

// The address that counts for a request from Peer: Peer itself, unless Peer is one of TrustedProxies
// and the request carries X-Forwarded-For (every proxy appends the address it was reached from, so
// the header's right end is the one entry a trusted proxy wrote). Then the right-most address of the
// header (its lines joined in order) that is not itself a trusted proxy; the left-most when all are.
// X-Forwarded-For from any other peer is not read at all: anyone can send it. None when a trusted
// proxy's header holds something that is no address where it is read.
std::optional<boost::asio::ip::address> ForwardedClient(const THttpRequestHead& Head,
                                                        const boost::asio::ip::address& Peer,
                                                        const TNetworkRanges& TrustedProxies);
