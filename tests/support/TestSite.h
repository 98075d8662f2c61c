// A small web site on 127.0.0.1 for crawler tests: an HTTP/1.1 server with keep-alive whose replies
// come from a handler, and which records the requests it answered in the order they arrived.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct TTestRequest {
  std::string Method;
  std::string Target;   // path and query as sent on the request line
  std::string Host;     // the "Host" header, empty when none came
  std::string Referer;  // the "Referer" header, empty when none came
  bool HasReferer = false;
};

struct TTestReply {
  int Status = 200;
  std::vector<std::pair<std::string, std::string>> Headers;  // besides Content-Length and Connection
  std::string Body;

  static TTestReply Page(std::string Html);
  static TTestReply Redirect(int Status, std::string Location);
  static TTestReply Error(int Status);
};

class TTestSite {
public:
  using THandler = std::function<TTestReply(const TTestRequest&)>;

  // Starts listening on a free port of 127.0.0.1. The handler runs on the server's threads.
  explicit TTestSite(THandler Handler);
  ~TTestSite();
  TTestSite(const TTestSite&) = delete;
  TTestSite& operator=(const TTestSite&) = delete;

  uint16_t Port() const { return ListenPort; }
  // "http://127.0.0.1:<port>"
  std::string Root() const;
  std::u16string Root16() const;

  // Off by default only for very long runs: recording keeps every request.
  void SetRecording(bool On) { Recording = On; }
  std::vector<TTestRequest> Requests() const;
  // The request targets in arrival order.
  std::vector<std::string> Targets() const;
  size_t RequestCount() const { return Answered.load(); }

private:
  void AcceptLoop();
  void Serve(int Socket);

  THandler Handler;
  int ListenSocket = -1;
  uint16_t ListenPort = 0;
  std::atomic<bool> Stopping{false};
  std::atomic<bool> Recording{true};
  std::atomic<size_t> Answered{0};
  mutable std::mutex Lock;
  std::vector<TTestRequest> Log;
  std::vector<int> OpenSockets;
  std::vector<std::thread> Workers;
  std::thread Acceptor;
};

// A static site: each path of the map is a page; anything else is a 404.
TTestSite::THandler StaticPages(std::vector<std::pair<std::string, std::string>> Pages);
