// The request and response types that the server hands to the service's handlers.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace http = boost::beast::http;

using THttpRequest = http::request<http::string_body>;
using THttpResponse = http::response<http::string_body>;

// Answers parsed requests; knows nothing of sockets, so it is tested by calling it.
class TRequestHandler {
public:
  virtual ~TRequestHandler() = default;
  // True when answering may wait on storage writes: such requests run on the server's worker
  // thread, so that they never hold up the threads that serve the sockets.
  virtual bool NeedsWorker(const THttpRequest& Request) const = 0;
  // The response to Request from the peer Client. Must not throw.
  virtual THttpResponse Handle(const THttpRequest& Request, const boost::asio::ip::address& Client) = 0;
};
