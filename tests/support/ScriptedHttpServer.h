// A scripted HTTP/1.1 server on 127.0.0.1 (port 0) for testing clients by their exact bytes.
//
// The server records every request exactly as it arrived (head and body) together with the number of
// the connection that carried it, and answers each request with bytes scripted by the test: a status
// line and headers as given, Content-Length or chunked bodies, deflate/gzip bodies (and a deliberately
// broken deflate body), relocations, silence for a given time, an early close. Requests are matched by
// their request target (path and query, e.g. "/a?x=1"); each target holds a queue of replies that is
// used in order, the last one repeating. Unscripted targets go to the fallback handler when one is set,
// else get an empty "404 Not Found". Connections are kept alive (several requests on one connection)
// unless the client sends "Connection: close" or the reply says CloseAfter.
//
// With Tls = true the server speaks HTTPS (HTTP/1.1 only: it offers no protocols by ALPN) with the
// test certificate for 127.0.0.1 and localhost (support/TestCertificates.h); given an identity, with
// that one. CaFile() names the test authority, for a client that is to trust it.
//
// Usage:
//   ScriptedHttpServer Server;
//   Server.Script("/start", ScriptedReply::Redirect(302, Server.Url("/page")));
//   Server.Script("/page", ScriptedReply::Make("HTTP/1.1 200 OK", "Set-Cookie: a=1\r\n", "hello"));
//   Server.Script("/slow", ScriptedReply::Ok("late").PauseFirst(2000));       // 2 s of silence first
//   Server.Script("/cut", ScriptedReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc")
//                            .ThenClose());                                      // early close
//   ... run the client against Server.Url("/start") ...
//   std::vector<RecordedRequest> Seen = Server.Requests();
//   EXPECT_EQ(Seen[0].Head(), "GET /start HTTP/1.1\r\nHost: " + Server.HostPort() + "\r\n...\r\n\r\n");
//   EXPECT_EQ(Server.AcceptedConnections(), 1);
//
// The destructor stops the server at once, cutting short any scripted silence.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/TestCertificates.h"

// One request as the server received it.
struct RecordedRequest {
  int Connection = 0;    // 1 for the first accepted connection, 2 for the next, ...
  std::string Bytes;     // the exact bytes: request line, header lines, blank line, body
  std::string Method;    // "GET", "POST", ...
  std::string Target;    // "/path?query" as in the request line

  // The request line and header lines with the blank line after them.
  std::string Head() const;
  std::string Body() const;
  // The value of the first header with this name (case-insensitive), or "" when absent.
  std::string Header(std::string_view Name) const;
};

// The bytes that answer one request, sent in parts with optional silence before each part.
struct ScriptedReply {
  struct Part {
    int PauseMs = 0;  // silence before these bytes
    std::string Bytes;
    bool Forever = false;  // pause and send again, until the client goes or the server stops
  };
  std::vector<Part> Parts;
  bool CloseAfter = false;  // close the connection once the parts are sent

  // Exactly these bytes.
  static ScriptedReply Raw(std::string Bytes);
  // StatusLine ("HTTP/1.1 200 OK") + CR LF, Headers (each "Name: value\r\n", may be empty), then
  // "Content-Length: <body size>", the blank line and the body.
  static ScriptedReply Make(std::string StatusLine, std::string Headers, std::string Body);
  // "HTTP/1.1 200 OK" with "Content-Type: text/html" and the body.
  static ScriptedReply Ok(std::string Body);
  // A relocation with an empty body: "HTTP/1.1 <Code> Moved" and "Location: <Location>".
  static ScriptedReply Redirect(int Code, std::string Location, std::string Headers = "");
  // A chunked body: one chunk for each entry, then the last chunk.
  static ScriptedReply Chunked(std::string StatusLine, std::string Headers,
                               const std::vector<std::string>& Chunks);
  // "HTTP/1.1 200 OK" with "Content-Encoding: deflate" (zlib format) / "gzip" and the compressed body.
  static ScriptedReply Deflate(std::string_view Body, std::string Headers = "");
  static ScriptedReply Gzip(std::string_view Body, std::string Headers = "");
  // "Content-Encoding: deflate" with a body that zlib rejects as a data error (-3).
  static ScriptedReply BrokenDeflate(std::string Headers = "");

  // Hostile servers. Each goes on until the client gives up (or the server stops).
  // Reads the request and never answers.
  static ScriptedReply Silent();
  // "HTTP/1.1 200 OK", no length, and a body of "x" without end.
  static ScriptedReply EndlessBody();
  // The status line, then header lines of 1,000 bytes without end.
  static ScriptedReply EndlessHead();
  // Bytes sent one at a time, IntervalMs apart (then the reply ends as scripted, e.g. ThenClose).
  static ScriptedReply Drip(const std::string& Bytes, int IntervalMs);
  // The status line, then one short header line every IntervalMs without end: the header block never
  // completes, yet something always arrives.
  static ScriptedReply DripHeadForever(int IntervalMs);
  // "Content-Encoding: gzip" (or "deflate") over a compressed stream of zeros that never ends: a few
  // kilobytes on the wire inflate to a megabyte.
  static ScriptedReply ZeroBomb(const std::string& Encoding);

  // Silence for Ms milliseconds before the first byte.
  ScriptedReply& PauseFirst(int Ms);
  // Send only the first Count bytes, stay silent for Ms milliseconds, then send the rest.
  ScriptedReply& StallAfter(size_t Count, int Ms);
  // Close the connection after the reply (with a short body this is an early close).
  ScriptedReply& ThenClose();
};

// zlib helpers for scripting compressed bodies.
std::string DeflateBytes(std::string_view Data);  // zlib format
std::string GzipBytes(std::string_view Data);
std::string RawDeflateBytes(std::string_view Data);  // deflate data without the zlib header

class ScriptedHttpServer {
public:
  explicit ScriptedHttpServer(bool Tls = false);
  explicit ScriptedHttpServer(const TTestIdentity& Identity);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  uint16_t Port() const { return ListenPort; }
  // "127.0.0.1:<port>"
  std::string HostPort() const;
  // "http://127.0.0.1:<port>" + Path ("https://..." for a TLS server).
  std::string Url(std::string_view Path) const;
  std::u16string Url16(std::string_view Path) const;
  // The PEM file of the test authority for a TLS server ("" otherwise).
  const std::string& CaFile() const { return AuthorityFile; }

  // Appends Reply to the queue of Target.
  void Script(const std::string& Target, ScriptedReply Reply);
  // Answers requests whose target has no script.
  void SetFallback(std::function<ScriptedReply(const RecordedRequest&)> Handler);

  std::vector<RecordedRequest> Requests() const;
  int AcceptedConnections() const;
  // Waits up to TimeoutMs for at least Count recorded requests; true when they are there.
  bool WaitForRequests(size_t Count, int TimeoutMs = 5000) const;

private:
  explicit ScriptedHttpServer(const TTestIdentity* Identity);
  struct Connection;
  void AcceptLoop();
  void Serve(std::shared_ptr<Connection> Conn, int Number);
  ScriptedReply PickReply(const RecordedRequest& Request);
  // Waits Ms milliseconds unless the server stops first; false when it stopped.
  bool Pause(int Ms);

  bool UseTls;
  int ListenSocket = -1;
  uint16_t ListenPort = 0;
  std::string AuthorityFile;
  void* SslContext = nullptr;  // SSL_CTX*

  mutable std::mutex Lock;
  mutable std::condition_variable Changed;
  std::atomic<bool> Stopping{false};
  std::map<std::string, std::deque<ScriptedReply>> Scripts;
  std::function<ScriptedReply(const RecordedRequest&)> Fallback;
  std::vector<RecordedRequest> Recorded;
  int Accepted = 0;
  std::vector<std::shared_ptr<Connection>> Open;
  std::vector<std::thread> Workers;
  std::thread Acceptor;
};

// "http://127.0.0.1:<port>" + Path, where nothing listens: the port of a server that has stopped.
// Connecting to it is refused.
std::string ClosedUrl(std::string_view Path);
