// The HTTP listener of the service, over Boost.Beast/Asio: sessions, limits and time-outs. Requests
// on one connection are answered in order (pipelining). The handler judges each request from its
// head first, so that a request it refuses costs no more than its head; a request is handed to the
// handler only when its head and body are complete, so a request cut off half way does nothing.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "service/http/HttpTypes.h"

// The limits that keep slow and hostile clients from holding the service.
struct TServerLimits {
  // The head of a request (request line and header lines) must arrive within this time.
  std::chrono::milliseconds HeadTimeout{std::chrono::seconds(30)};
  // A kept-alive connection with no new request for this long is closed.
  std::chrono::milliseconds IdleTimeout{std::chrono::seconds(60)};
  // The body, once the head is in, and the writing of a response must finish within this time.
  std::chrono::milliseconds BodyTimeout{std::chrono::seconds(120)};
  std::chrono::milliseconds WriteTimeout{std::chrono::seconds(60)};
  // The whole head, so also any single header line: larger heads get 431.
  size_t MaxHeadBytes = 64 * 1024;
  // The request target: longer request lines get 414.
  size_t MaxTargetBytes = 8 * 1024;
  // Larger bodies get 413 before they are read (the handler may allow less per request).
  size_t MaxBodyBytes = 16 * 1024 * 1024;
  // The bodies being read and handled at one time, together: a body beyond what is left gets 503
  // before it is read (its client is told to try again); one larger than all of it gets 413.
  size_t MaxBodyMemory = 256 * 1024 * 1024;
  // Open connections; 0: derived from the descriptor limit (raised to its hard limit first), with
  // room left for the database and the rest. At the cap the connection idle longest is closed to
  // make room; when none is idle, the new one is.
  size_t MaxConnections = 0;
  // Open connections of one client address. At the cap a new one takes the place of the client's
  // connection idle longest; when none of them is idle, the new one is closed.
  size_t MaxConnectionsPerClient = 256;
  // After a refusal whose body was not read, what the client still sends is read and dropped for
  // this long, so that it sees the answer instead of a reset connection.
  std::chrono::milliseconds LingerTimeout{std::chrono::seconds(2)};
  // Threads that serve the sockets (0: one per processor, at least two).
  unsigned IoThreads = 0;
  // Threads that answer requests which wait on storage writes, and those that wait on reads.
  unsigned WorkerThreads = 4;
  unsigned ReadThreads = 8;
  // Requests waiting for a worker of one kind, at most: beyond it a request is answered Overdue at
  // once instead of queueing behind work that cannot finish (a database that does not answer).
  size_t MaxQueuedWork = 4096;
  // After Stop (SIGTERM, SIGINT) the requests being handled have this long to be answered before
  // the server stops anyway.
  std::chrono::milliseconds DrainTimeout{std::chrono::seconds(10)};
};

class THttpServer {
public:
  // Binds and listens on Endpoint (port 0: any free port). Throws boost::system::system_error.
  explicit THttpServer(const boost::asio::ip::tcp::endpoint& Endpoint, const TServerLimits& Limits = {});
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // The address and port it listens on (the real port when 0 was asked for).
  boost::asio::ip::tcp::endpoint LocalEndpoint() const;
  // The cap on open connections in force (MaxConnections, or the one derived from descriptors).
  size_t MaxConnections() const;

  // From now on SIGINT and SIGTERM stop the server as Stop() does, and SIGHUP (a closed terminal)
  // calls OnHangUp on a thread that serves sockets (it must not wait). Called before the service
  // says it is listening, so that a stop asked for right after that is always a clean one.
  void StopOnSignals(std::function<void()> OnHangUp);
  // Serves with Handler until Stop() is called (or a signal, after StopOnSignals); then drains (see
  // Stop), lets the workers finish what they run, and returns true. False when the drain time
  // passed with work still running on the workers (a store call that does not come back): Run
  // returns without waiting for it, and the server must not be destroyed (its workers still run),
  // so the process is to end without running its destructors. Once only.
  bool Run(TRequestHandler& Handler);
  // Stops accepting and closes the connections that wait for a request; the requests being read or
  // handled are answered (with Connection: close) for up to DrainTimeout, then Run returns.
  // Callable from any thread.
  void Stop();
  // Connections open now; callable from any thread.
  size_t OpenConnections() const;

  class TImpl;  // the listener's state, shared with its connections inside HttpServer.cpp

private:
  std::unique_ptr<TImpl> Impl;
};
