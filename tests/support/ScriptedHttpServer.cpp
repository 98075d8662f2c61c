#include "support/ScriptedHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "scan/AsciiCase.h"
#include "support/TestCertificates.h"

namespace {

std::string TrimBlanks(std::string_view S) {
  size_t B = 0, E = S.size();
  while (B < E && (S[B] == ' ' || S[B] == '\t')) ++B;
  while (E > B && (S[E - 1] == ' ' || S[E - 1] == '\t')) --E;
  return std::string(S.substr(B, E - B));
}

// The value of header Name in a request or reply head, or "".
std::string HeaderValue(std::string_view Head, std::string_view Name) {
  size_t LineStart = Head.find("\r\n");
  while (LineStart != std::string_view::npos) {
    LineStart += 2;
    const size_t LineEnd = Head.find("\r\n", LineStart);
    if (LineEnd == std::string_view::npos || LineEnd == LineStart) break;
    const std::string_view Line = Head.substr(LineStart, LineEnd - LineStart);
    const size_t Colon = Line.find(':');
    if (Colon != std::string_view::npos && SameIgnoringAsciiCase(Line.substr(0, Colon), Name))
      return TrimBlanks(Line.substr(Colon + 1));
    LineStart = LineEnd;
  }
  return "";
}

std::string Compress(std::string_view Data, int WindowBits) {
  z_stream Z{};
  if (deflateInit2(&Z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, WindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string Out(deflateBound(&Z, Data.size()) + 32, '\0');
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
  Z.avail_in = static_cast<uInt>(Data.size());
  Z.next_out = reinterpret_cast<Bytef*>(Out.data());
  Z.avail_out = static_cast<uInt>(Out.size());
  const int Result = deflate(&Z, Z_FINISH);
  Out.resize(Z.total_out);
  deflateEnd(&Z);
  if (Result != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return Out;
}

}  // namespace

// ---- RecordedRequest ----

std::string RecordedRequest::Head() const {
  const size_t End = Bytes.find("\r\n\r\n");
  return End == std::string::npos ? Bytes : Bytes.substr(0, End + 4);
}

std::string RecordedRequest::Body() const {
  const size_t End = Bytes.find("\r\n\r\n");
  return End == std::string::npos ? std::string() : Bytes.substr(End + 4);
}

std::string RecordedRequest::Header(std::string_view Name) const { return HeaderValue(Head(), Name); }

// ---- ScriptedReply ----

ScriptedReply ScriptedReply::Raw(std::string Bytes) {
  ScriptedReply Reply;
  Reply.Parts.push_back({0, std::move(Bytes)});
  return Reply;
}

ScriptedReply ScriptedReply::Make(std::string StatusLine, std::string Headers, std::string Body) {
  return Raw(StatusLine + "\r\n" + Headers + "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" +
             Body);
}

ScriptedReply ScriptedReply::Ok(std::string Body) {
  return Make("HTTP/1.1 200 OK", "Content-Type: text/html\r\n", std::move(Body));
}

ScriptedReply ScriptedReply::Redirect(int Code, std::string Location, std::string Headers) {
  return Make("HTTP/1.1 " + std::to_string(Code) + " Moved", "Location: " + Location + "\r\n" + Headers, "");
}

ScriptedReply ScriptedReply::Chunked(std::string StatusLine, std::string Headers,
                                     const std::vector<std::string>& Chunks) {
  std::string Bytes = StatusLine + "\r\n" + Headers + "Transfer-Encoding: chunked\r\n\r\n";
  char Size[32];
  for (const std::string& Chunk : Chunks) {
    std::snprintf(Size, sizeof Size, "%zx\r\n", Chunk.size());
    Bytes += Size + Chunk + "\r\n";
  }
  Bytes += "0\r\n\r\n";
  return Raw(std::move(Bytes));
}

ScriptedReply ScriptedReply::Deflate(std::string_view Body, std::string Headers) {
  return Make("HTTP/1.1 200 OK", "Content-Encoding: deflate\r\n" + Headers, DeflateBytes(Body));
}

ScriptedReply ScriptedReply::Gzip(std::string_view Body, std::string Headers) {
  return Make("HTTP/1.1 200 OK", "Content-Encoding: gzip\r\n" + Headers, GzipBytes(Body));
}

ScriptedReply ScriptedReply::BrokenDeflate(std::string Headers) {
  // A valid zlib header, then a block of the reserved type 3: inflate fails with Z_DATA_ERROR.
  return Make("HTTP/1.1 200 OK", "Content-Encoding: deflate\r\n" + Headers,
              std::string("\x78\x9c\xff\xff\xff\xff\xff\xff", 8));
}

ScriptedReply ScriptedReply::Silent() {
  ScriptedReply Reply;
  Reply.Parts.push_back({3600 * 1000, "", true});
  return Reply;
}

ScriptedReply ScriptedReply::EndlessBody() {
  ScriptedReply Reply = Raw("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n");
  Reply.Parts.push_back({0, std::string(64 * 1024, 'x'), true});
  return Reply;
}

ScriptedReply ScriptedReply::EndlessHead() {
  ScriptedReply Reply = Raw("HTTP/1.1 200 OK\r\n");
  Reply.Parts.push_back({0, "X-Pad: " + std::string(991, 'a') + "\r\n", true});
  return Reply;
}

ScriptedReply ScriptedReply::Drip(const std::string& Bytes, int IntervalMs) {
  ScriptedReply Reply;
  for (char C : Bytes) Reply.Parts.push_back({IntervalMs, std::string(1, C)});
  return Reply;
}

ScriptedReply ScriptedReply::DripHeadForever(int IntervalMs) {
  ScriptedReply Reply = Raw("HTTP/1.1 200 OK\r\n");
  Reply.Parts.push_back({IntervalMs, "X-Slow: z\r\n", true});
  return Reply;
}

ScriptedReply ScriptedReply::ZeroBomb(const std::string& Encoding) {
  // Compressed with a full flush after each megabyte of zeros, every block after the first comes
  // out the same: the first block (with the stream's header) once, then the next one over and over.
  z_stream Z{};
  if (deflateInit2(&Z, Z_BEST_COMPRESSION, Z_DEFLATED, Encoding == "gzip" ? 15 + 16 : 15, 9, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  const std::string Zeros(1 << 20, '\0');
  std::string Blocks[3];
  for (std::string& Block : Blocks) {
    Block.resize(deflateBound(&Z, Zeros.size()) + 64);
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Zeros.data()));
    Z.avail_in = static_cast<uInt>(Zeros.size());
    Z.next_out = reinterpret_cast<Bytef*>(Block.data());
    Z.avail_out = static_cast<uInt>(Block.size());
    deflate(&Z, Z_FULL_FLUSH);
    Block.resize(Block.size() - Z.avail_out);
  }
  deflateEnd(&Z);
  if (Blocks[1] != Blocks[2]) throw std::runtime_error("compressed blocks of zeros differ");
  ScriptedReply Reply = Raw("HTTP/1.1 200 OK\r\nContent-Encoding: " + Encoding + "\r\n\r\n" + Blocks[0]);
  Reply.Parts.push_back({0, Blocks[1], true});
  return Reply;
}

ScriptedReply& ScriptedReply::PauseFirst(int Ms) {
  if (Parts.empty()) Parts.push_back({0, ""});
  Parts.front().PauseMs += Ms;
  return *this;
}

ScriptedReply& ScriptedReply::StallAfter(size_t Count, int Ms) {
  std::string All;
  for (const Part& P : Parts) All += P.Bytes;
  const int Pause = Parts.empty() ? 0 : Parts.front().PauseMs;
  Parts.clear();
  Parts.push_back({Pause, All.substr(0, std::min(Count, All.size()))});
  Parts.push_back({Ms, Count < All.size() ? All.substr(Count) : std::string()});
  return *this;
}

ScriptedReply& ScriptedReply::ThenClose() {
  CloseAfter = true;
  return *this;
}

std::string DeflateBytes(std::string_view Data) { return Compress(Data, 15); }
std::string GzipBytes(std::string_view Data) { return Compress(Data, 15 + 16); }
std::string RawDeflateBytes(std::string_view Data) { return Compress(Data, -15); }

// ---- ScriptedHttpServer ----

struct ScriptedHttpServer::Connection {
  int Socket = -1;
  SSL* Tls = nullptr;

  ~Connection() {
    if (Tls != nullptr) SSL_free(Tls);
    if (Socket >= 0) close(Socket);
  }
  long Read(char* Buffer, size_t Size) {
    if (Tls != nullptr) return SSL_read(Tls, Buffer, static_cast<int>(Size));
    return recv(Socket, Buffer, Size, 0);
  }
  bool WriteAll(std::string_view Bytes) {
    while (!Bytes.empty()) {
      const long Sent = Tls != nullptr ? SSL_write(Tls, Bytes.data(), static_cast<int>(Bytes.size()))
                                       : send(Socket, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
      if (Sent <= 0) return false;
      Bytes.remove_prefix(static_cast<size_t>(Sent));
    }
    return true;
  }
};

ScriptedHttpServer::ScriptedHttpServer(bool Tls)
    : ScriptedHttpServer(Tls ? &TTestCertificates::Get().Server : nullptr) {}

ScriptedHttpServer::ScriptedHttpServer(const TTestIdentity& Identity) : ScriptedHttpServer(&Identity) {}

ScriptedHttpServer::ScriptedHttpServer(const TTestIdentity* Identity) : UseTls(Identity != nullptr) {
  if (UseTls) {
    // OpenSSL writes to the socket itself, without MSG_NOSIGNAL: a client that drops the connection
    // in the handshake (refusing the certificate) must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* Ctx = SSL_CTX_new(TLS_server_method());
    SslContext = Ctx;
    if (Ctx == nullptr || SSL_CTX_use_certificate_chain_file(Ctx, Identity->CertificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(Ctx, Identity->KeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("cannot load the test certificate " + Identity->CertificateFile);
    AuthorityFile = TTestCertificates::Get().CaFile;
  }
  ListenSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ListenSocket < 0) throw std::runtime_error("socket failed");
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Address.sin_port = 0;
  socklen_t Length = sizeof Address;
  if (bind(ListenSocket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
      listen(ListenSocket, 64) != 0 ||
      getsockname(ListenSocket, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  ListenPort = ntohs(Address.sin_port);
  Acceptor = std::thread([this] { AcceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  Stopping = true;
  Changed.notify_all();
  shutdown(ListenSocket, SHUT_RDWR);  // wakes the blocked accept()
  Acceptor.join();
  {
    std::lock_guard<std::mutex> Guard(Lock);
    for (const auto& Conn : Open) shutdown(Conn->Socket, SHUT_RDWR);  // wakes blocked reads
  }
  for (std::thread& Worker : Workers) Worker.join();
  close(ListenSocket);
  if (SslContext != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(SslContext));
}

std::string ScriptedHttpServer::HostPort() const { return "127.0.0.1:" + std::to_string(ListenPort); }

std::string ScriptedHttpServer::Url(std::string_view Path) const {
  return std::string(UseTls ? "https://" : "http://") + HostPort() + std::string(Path);
}

std::u16string ScriptedHttpServer::Url16(std::string_view Path) const {
  const std::string Narrow = Url(Path);
  return std::u16string(Narrow.begin(), Narrow.end());
}

std::string ClosedUrl(std::string_view Path) {
  ScriptedHttpServer Gone;
  return Gone.Url(Path);
}

void ScriptedHttpServer::Script(const std::string& Target, ScriptedReply Reply) {
  std::lock_guard<std::mutex> Guard(Lock);
  Scripts[Target].push_back(std::move(Reply));
}

void ScriptedHttpServer::SetFallback(std::function<ScriptedReply(const RecordedRequest&)> Handler) {
  std::lock_guard<std::mutex> Guard(Lock);
  Fallback = std::move(Handler);
}

std::vector<RecordedRequest> ScriptedHttpServer::Requests() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return Recorded;
}

int ScriptedHttpServer::AcceptedConnections() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return Accepted;
}

bool ScriptedHttpServer::WaitForRequests(size_t Count, int TimeoutMs) const {
  std::unique_lock<std::mutex> Guard(Lock);
  return Changed.wait_for(Guard, std::chrono::milliseconds(TimeoutMs),
                          [&] { return Recorded.size() >= Count; });
}

bool ScriptedHttpServer::Pause(int Ms) {
  if (Ms <= 0) return !Stopping;
  std::unique_lock<std::mutex> Guard(Lock);
  Changed.wait_for(Guard, std::chrono::milliseconds(Ms), [&] { return Stopping.load(); });
  return !Stopping;
}

void ScriptedHttpServer::AcceptLoop() {
  while (!Stopping) {
    const int Socket = accept4(ListenSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (Socket < 0) {
      if (Stopping) return;
      continue;
    }
    auto Conn = std::make_shared<Connection>();
    Conn->Socket = Socket;
    std::lock_guard<std::mutex> Guard(Lock);
    if (Stopping) return;
    const int Number = ++Accepted;
    Open.push_back(Conn);
    Workers.emplace_back([this, Conn, Number] { Serve(Conn, Number); });
    Changed.notify_all();
  }
}

ScriptedReply ScriptedHttpServer::PickReply(const RecordedRequest& Request) {
  std::function<ScriptedReply(const RecordedRequest&)> Handler;
  {
    std::lock_guard<std::mutex> Guard(Lock);
    auto Found = Scripts.find(Request.Target);
    if (Found != Scripts.end() && !Found->second.empty()) {
      ScriptedReply Reply = Found->second.front();
      if (Found->second.size() > 1) Found->second.pop_front();
      return Reply;
    }
    Handler = Fallback;
  }
  if (Handler) return Handler(Request);
  return ScriptedReply::Make("HTTP/1.1 404 Not Found", "", "");
}

void ScriptedHttpServer::Serve(std::shared_ptr<Connection> Conn, int Number) {
  struct Forget {  // closes the connection once this worker is done with it
    ScriptedHttpServer* Server;
    std::shared_ptr<Connection>& Conn;
    ~Forget() {
      std::lock_guard<std::mutex> Guard(Server->Lock);
      Server->Open.erase(std::remove(Server->Open.begin(), Server->Open.end(), Conn), Server->Open.end());
    }
  } ForgetOnExit{this, Conn};
  if (UseTls) {
    Conn->Tls = SSL_new(static_cast<SSL_CTX*>(SslContext));
    SSL_set_fd(Conn->Tls, Conn->Socket);
    if (SSL_accept(Conn->Tls) != 1) return;  // e.g. a client that refused the certificate
  }
  std::string Buffer;
  char Chunk[16384];
  auto ReadMore = [&] {
    const long Got = Conn->Read(Chunk, sizeof Chunk);
    if (Got <= 0) return false;
    Buffer.append(Chunk, static_cast<size_t>(Got));
    return true;
  };
  while (!Stopping) {
    size_t HeadEnd;
    while ((HeadEnd = Buffer.find("\r\n\r\n")) == std::string::npos)
      if (!ReadMore()) return;
    HeadEnd += 4;
    const std::string LengthText = HeaderValue(std::string_view(Buffer).substr(0, HeadEnd), "Content-Length");
    const size_t BodyLength = LengthText.empty() ? 0 : std::strtoul(LengthText.c_str(), nullptr, 10);
    while (Buffer.size() < HeadEnd + BodyLength)
      if (!ReadMore()) return;
    RecordedRequest Request;
    Request.Connection = Number;
    Request.Bytes = Buffer.substr(0, HeadEnd + BodyLength);
    Buffer.erase(0, HeadEnd + BodyLength);
    const size_t Space1 = Request.Bytes.find(' ');
    const size_t Space2 = Request.Bytes.find(' ', Space1 + 1);
    if (Space1 != std::string::npos && Space2 != std::string::npos) {
      Request.Method = Request.Bytes.substr(0, Space1);
      Request.Target = Request.Bytes.substr(Space1 + 1, Space2 - Space1 - 1);
    }
    const bool ClientCloses = SameIgnoringAsciiCase(Request.Header("Connection"), "close");
    {
      std::lock_guard<std::mutex> Guard(Lock);
      Recorded.push_back(Request);
    }
    Changed.notify_all();
    const ScriptedReply Reply = PickReply(Request);
    for (const ScriptedReply::Part& P : Reply.Parts) {
      do {
        if (!Pause(P.PauseMs)) return;
        if (!P.Bytes.empty() && !Conn->WriteAll(P.Bytes)) return;
      } while (P.Forever);
    }
    if (Reply.CloseAfter || ClientCloses) {
      if (Conn->Tls != nullptr) SSL_shutdown(Conn->Tls);
      shutdown(Conn->Socket, SHUT_WR);
      return;
    }
  }
}
