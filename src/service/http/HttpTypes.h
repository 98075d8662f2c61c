// The request and response types that the server hands to the service's handlers.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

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
  // Where the request is answered. Whatever may wait on the store runs on the server's worker
  // threads (reads and writes apart, so that reads never queue behind a long batch), never on the
  // threads that serve the sockets.
  enum TWork { OnLoop, Read, Write } Work = OnLoop;
  // The head itself can only be judged with the store (an API key to look up): Admit is called
  // again on a read worker through AdmitWithStore, and its answer decides.
  bool JudgeWithStore = false;
  // For work on a worker (and for JudgeWithStore): how long the client waits at most. When it
  // passes, the request is answered with the handler's Overdue response and its connection goes on;
  // the work, if it has begun, finishes unseen. 0: no limit.
  std::chrono::milliseconds Deadline{0};
};

// Answers requests; knows nothing of sockets, so it is tested by calling it.
class TRequestHandler {
public:
  virtual ~TRequestHandler() = default;
  // Decides from the head alone (route, method, who asks, Host) whether the request is refused,
  // how large a body it may have and where it runs. Must not throw.
  virtual TAdmission Admit(const THttpRequestHead& Head, const boost::asio::ip::address& Client) = 0;
  // Admit, on a worker thread, for a head that Admit said needs the store (JudgeWithStore); its
  // answer does not ask for that again.
  virtual TAdmission AdmitWithStore(const THttpRequestHead& Head, const boost::asio::ip::address& Client) = 0;
  // The answer to a request whose deadline passed before its work was done (a 503 that says when to
  // come back). Must not throw.
  virtual THttpResponse Overdue(const THttpRequestHead& Head) = 0;
  // The answer to a request that the server refuses by itself from its head (a body too large, too
  // many uploads at once): Status with Text, plain text unless the handler answers that route in
  // another form. The server adds what the refusal needs (Retry-After). Must not throw.
  virtual THttpResponse Refusal(const THttpRequestHead& Head, http::status Status, std::string_view Text);
  // The response to a request that Admit let through, its body read, from the peer Client. Judges
  // the head again, so that a caller without the server gets the same refusals. Must not throw.
  virtual THttpResponse Handle(const THttpRequest& Request, const boost::asio::ip::address& Client) = 0;
  // Handle for a request admitted with Work OnLoop, on a thread that serves sockets: it must not
  // wait on the store, and answers as Overdue does where it would have to.
  virtual THttpResponse HandleOnLoop(const THttpRequest& Request, const boost::asio::ip::address& Client) {
    return Handle(Request, Client);
  }
};
