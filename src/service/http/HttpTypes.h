// The request and response types that the server hands to the service's handlers.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <optional>

namespace http = boost::beast::http;

using THttpRequestHead = http::request_header<>;
using THttpRequest = http::request<http::string_body>;
using THttpResponse = http::response<http::string_body>;

// What the server is to do with a request once its head is in, before any byte of its body.
struct TAdmission {
  // Set: the request is answered with this at once. Its body is never read (the connection is
  // closed after the answer when a body follows).
  std::optional<THttpResponse> Refusal;
  // The largest body the request may bring: larger ones get 413 before they are read.
  size_t MaxBodyBytes = 0;
  // Answering may wait on storage writes: the request runs on the server's worker threads, so
  // that it never holds up the threads that serve the sockets.
  bool OnWorker = false;
};

// Answers requests; knows nothing of sockets, so it is tested by calling it.
class TRequestHandler {
public:
  virtual ~TRequestHandler() = default;
  // Decides from the head alone (route, method, who asks, Host) whether the request is refused,
  // how large a body it may have and where it runs. Must not throw.
  virtual TAdmission Admit(const THttpRequestHead& Head, const boost::asio::ip::address& Client) = 0;
  // The response to a request that Admit let through, its body read, from the peer Client. Judges
  // the head again, so that a caller without the server gets the same refusals. Must not throw.
  virtual THttpResponse Handle(const THttpRequest& Request, const boost::asio::ip::address& Client) = 0;
};
