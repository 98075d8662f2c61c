/*
 * Drives one loopback TCP connection through blocking sockets, with poll() before each receive to
 * bound the wait. Receive() and ReadUntilClosed() append what arrives to Pending, and Read() takes
 * its responses from there, so bytes beyond one response stay for the next call. Failures to bind,
 * connect or parse are reported to GoogleTest without an exception, and the caller goes on with an
 * empty or false result. HttpGet() and HttpPost() build a request text and hand it to Exchange(),
 * which uses a new client for each.
 */
#include "HttpTestClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/http/parser.hpp>

#include <utility>

namespace http = boost::beast::http;

HttpTestClient::HttpTestClient(int Port, const char* From) {
  Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (From) {
    sockaddr_in Source{};
    Source.sin_family = AF_INET;
    // Source's port stays 0, so the kernel picks a free one; just the address the peer sees is
    // fixed.
    inet_pton(AF_INET, From, &Source.sin_addr);
    if (bind(Fd, reinterpret_cast<sockaddr*>(&Source), sizeof Source) != 0) ADD_FAILURE() << "cannot bind to " << From;
  }
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(static_cast<uint16_t>(Port));
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (Fd < 0 || connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0)
    ADD_FAILURE() << "cannot connect to 127.0.0.1:" << Port;
}

bool HttpTestClient::CanConnect(int Port) {
  const int Probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(static_cast<uint16_t>(Port));
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool Connected = Probe >= 0 && connect(Probe, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0;
  if (Probe >= 0) close(Probe);
  return Connected;
}

HttpTestClient::~HttpTestClient() {
  if (Fd >= 0) close(Fd);
}

bool HttpTestClient::Send(std::string_view Bytes) {
  while (!Bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would end
    // the whole test process. send() may take a part of the bytes, hence the loop.
    const ssize_t Sent = send(Fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
    if (Sent <= 0) return false;
    Bytes.remove_prefix(static_cast<size_t>(Sent));
  }
  return true;
}

bool HttpTestClient::Receive(std::chrono::milliseconds Timeout) {
  pollfd Poll{Fd, POLLIN, 0};
  if (poll(&Poll, 1, static_cast<int>(Timeout.count())) <= 0) return false;
  char Chunk[65536];
  const ssize_t Got = recv(Fd, Chunk, sizeof Chunk, 0);
  if (Got <= 0) return false;
  Pending.append(Chunk, static_cast<size_t>(Got));
  return true;
}

std::optional<HttpReply> HttpTestClient::Read(std::chrono::milliseconds Timeout) {
  const auto Deadline = std::chrono::steady_clock::now() + Timeout;
  http::response_parser<http::string_body> Parser;
  // Without eager, put() stops after the header even when the body is already in the buffer.
  Parser.eager(true);
  // Raises Beast's default body limit for responses to 64 MiB, so that long answers still parse.
  Parser.body_limit(64 * 1024 * 1024);
  while (true) {
    if (!Pending.empty()) {
      boost::beast::error_code Error;
      const size_t Used = Parser.put(boost::asio::buffer(Pending), Error);
      // Drops just what the parser took; an unfinished piece stays in Pending and is offered again
      // together with the next bytes. need_more is therefore no failure.
      Pending.erase(0, Used);
      if (Parser.is_done()) return Parser.release();
      if (Error && Error != http::error::need_more) {
        ADD_FAILURE() << "unreadable response: " << Error.message();
        return std::nullopt;
      }
    }
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() <= 0 || !Receive(Left)) return std::nullopt;
  }
}

bool HttpTestClient::HasBytes() {
  pollfd Poll{Fd, POLLIN, 0};
  // An end of stream also makes the socket readable, so poll() reports a closed peer here too.
  return !Pending.empty() || poll(&Poll, 1, 0) > 0;
}

bool HttpTestClient::ClosedWithin(std::chrono::milliseconds Timeout) {
  const auto Deadline = std::chrono::steady_clock::now() + Timeout;
  while (true) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() <= 0) return false;
    pollfd Poll{Fd, POLLIN, 0};
    if (poll(&Poll, 1, static_cast<int>(Left.count())) <= 0) return false;
    char Chunk[4096];
    // A reset counts as closed, like an orderly end (0). Pending is neither looked at nor changed.
    if (recv(Fd, Chunk, sizeof Chunk, 0) <= 0) return true;
  }
}

std::optional<std::string> HttpTestClient::ReadUntilClosed(std::chrono::milliseconds Timeout) {
  const auto Deadline = std::chrono::steady_clock::now() + Timeout;
  while (true) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() <= 0) return std::nullopt;
    pollfd Poll{Fd, POLLIN, 0};
    if (poll(&Poll, 1, static_cast<int>(Left.count())) <= 0) return std::nullopt;
    char Chunk[4096];
    const ssize_t Got = recv(Fd, Chunk, sizeof Chunk, 0);
    // Hands over bytes left from earlier reads too, and leaves Pending empty. On a time-out the
    // bytes stay in Pending for a later call.
    if (Got <= 0) return std::exchange(Pending, {});
    Pending.append(Chunk, static_cast<size_t>(Got));
  }
}

namespace {
// On no answer it returns a default reply, so callers can go on checking fields after the failure
// is recorded.
HttpReply Exchange(int Port, const std::string& Request) {
  HttpTestClient Client(Port);
  EXPECT_TRUE(Client.Send(Request));
  std::optional<HttpReply> Reply = Client.Read();
  if (!Reply) {
    ADD_FAILURE() << "no response to " << Request.substr(0, Request.find('\r'));
    return HttpReply{};
  }
  return *Reply;
}
}  // namespace

HttpReply HttpGet(int Port, const std::string& Target) {
  return Exchange(Port, "GET " + Target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

HttpReply HttpPost(int Port, const std::string& Target, const std::string& Body) {
  return Exchange(Port, "POST " + Target +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(Body.size()) + "\r\n\r\n" + Body);
}
