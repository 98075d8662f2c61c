// A peer on 127.0.0.1 (port 0) that takes TLS connections and breaks their handshake: it reads the
// client's first bytes (its hello), then closes the connection, stays silent until it is destroyed,
// or answers with bytes that are no TLS at all.
//
//   TBrokenTlsPeer Peer(TBrokenTlsPeer::TMode::Silent);
//   ... a client fetches Peer.Url("/") and must give up by its own time limit ...
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class TBrokenTlsPeer {
public:
  enum class TMode { Close, Silent, Garbage };
  explicit TBrokenTlsPeer(TMode AMode);
  ~TBrokenTlsPeer();
  TBrokenTlsPeer(const TBrokenTlsPeer&) = delete;
  TBrokenTlsPeer& operator=(const TBrokenTlsPeer&) = delete;

  // "https://127.0.0.1:<port>" + Path
  std::string Url(std::string_view Path) const;
  // Connections accepted so far.
  int Accepted() const { return Connections.load(); }

private:
  void Serve();

  const TMode Mode;
  int ListenSocket = -1;
  uint16_t Port = 0;
  std::atomic<bool> Stopping{false};
  std::atomic<int> Connections{0};
  std::mutex Lock;
  std::vector<int> Open;  // the silent mode's connections, closed by the destructor
  std::thread Acceptor;
};
