// A small HTTP server on 127.0.0.1 (a free port) for the window's tests and benchmark. It takes one
// request per connection, records the request's exact bytes, and answers with the raw bytes that the
// test's handler returns, then closes the connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TLoopbackServer {
public:
  // Gets the whole request (head and body) and returns the whole reply.
  using THandler = std::function<std::string(const std::string& Request)>;

  explicit TLoopbackServer(THandler AHandler);
  ~TLoopbackServer();
  TLoopbackServer(const TLoopbackServer&) = delete;
  TLoopbackServer& operator=(const TLoopbackServer&) = delete;

  uint16_t Port() const { return FPort; }
  // "http://127.0.0.1:<port>"
  std::string Root() const;
  // Every request received so far, in order.
  std::vector<std::string> Requests() const;
  size_t RequestCount() const;

  // For handlers: waits up to Delay, or less when the server is being stopped.
  void Sleep(std::chrono::milliseconds Delay);

  // The body of a recorded request: what follows the blank line after its head.
  static std::string BodyOf(const std::string& Request);
  // The request line ("POST /index.php?m=api&a=addall HTTP/1.1").
  static std::string RequestLineOf(const std::string& Request);
  // The value of a header of the request head (name compared without letter case), or "".
  static std::string HeaderOf(const std::string& Request, const std::string& Name);
  // A complete reply with a Content-Length and "Connection: close".
  static std::string Reply(int Status, const std::string& Body,
                           const std::string& ContentType = "text/plain; charset=utf-8");

  // A port on 127.0.0.1 that nothing listens on (bound, then released).
  static uint16_t UnusedPort();

private:
  void Serve();
  void HandleConnection(int Socket);

  THandler FHandler;
  int FListener = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStopping{false};
  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::vector<std::string> FRequests;
  std::thread FThread;
};
