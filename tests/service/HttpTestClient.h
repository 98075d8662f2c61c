// A plain TCP client for the service's tests: sends exact bytes (also broken or partial ones) and
// reads responses with Beast's parser, every wait bounded by a time-out.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

using HttpReply = boost::beast::http::response<boost::beast::http::string_body>;

class HttpTestClient {
public:
  // Connects to 127.0.0.1:Port (from the loopback address From, when given); fails the test when it
  // cannot.
  explicit HttpTestClient(int Port, const char* From = nullptr);
  ~HttpTestClient();
  // Whether 127.0.0.1:Port takes a connection now.
  static bool CanConnect(int Port);
  HttpTestClient(const HttpTestClient&) = delete;
  HttpTestClient& operator=(const HttpTestClient&) = delete;

  // Sends all of Bytes; false when the peer has closed the connection.
  bool Send(std::string_view Bytes);
  // Reads one response; none when the connection ends or Timeout passes first.
  std::optional<HttpReply> Read(std::chrono::milliseconds Timeout = std::chrono::seconds(20));
  // True when bytes have come that are not read yet, or the peer has closed (without waiting).
  bool HasBytes();
  // True when the peer closes the connection within Timeout (bytes that come first are dropped).
  bool ClosedWithin(std::chrono::milliseconds Timeout);
  // Every byte that comes until the peer closes the connection; none when Timeout passes first.
  std::optional<std::string> ReadUntilClosed(std::chrono::milliseconds Timeout = std::chrono::seconds(20));

private:
  // Waits up to Timeout for bytes and appends them to Pending; false on close, error or time-out.
  bool Receive(std::chrono::milliseconds Timeout);
  int Fd = -1;
  std::string Pending;
};

// One request on a connection of its own ("Connection: close").
HttpReply HttpGet(int Port, const std::string& Target);
HttpReply HttpPost(int Port, const std::string& Target, const std::string& Body);
