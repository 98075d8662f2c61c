/*
 * Serves HTTP/1.1 over plain sockets with one accepting thread and one worker thread for each
 * connection. AcceptLoop registers a socket and starts Serve, which cuts requests out of a byte
 * buffer, passes them to the handler and sends back its reply with a computed length. Lock guards
 * the request log and the list of open sockets; the flags and the counter are atomic. The handler
 * is called without the lock, possibly on several threads at once, so it must do its own locking
 * for state it shares.
 */
#include "support/TestSite.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>

#include "platform/CodePage.h"

namespace {

// Codes outside the list still get a well-formed status line, for example "HTTP/1.1 503 Status".
const char* ReasonOf(int Status) {
  switch (Status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

std::string Lower(std::string S) {
  // tolower is undefined for negative values, which a plain char above 127 may be, hence the cast
  // to unsigned char.
  for (char& C : S) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return S;
}

bool SendAll(int Socket, const std::string& Bytes) {
  size_t Sent = 0;
  while (Sent < Bytes.size()) {
    // send may take only part of the bytes, so the loop goes on from Sent. Without MSG_NOSIGNAL a
    // client that has gone would raise SIGPIPE and end the whole test process.
    const ssize_t N = ::send(Socket, Bytes.data() + Sent, Bytes.size() - Sent, MSG_NOSIGNAL);
    if (N <= 0) return false;
    Sent += static_cast<size_t>(N);
  }
  return true;
}

}  // namespace

TTestReply TTestReply::Page(std::string Html) {
  TTestReply Reply;
  Reply.Headers.emplace_back("Content-Type", "text/html");
  Reply.Body = std::move(Html);
  return Reply;
}

TTestReply TTestReply::Redirect(int Status, std::string Location) {
  TTestReply Reply;
  Reply.Status = Status;
  Reply.Headers.emplace_back("Location", std::move(Location));
  return Reply;
}

TTestReply TTestReply::Error(int Status) {
  TTestReply Reply;
  Reply.Status = Status;
  Reply.Headers.emplace_back("Content-Type", "text/html");
  Reply.Body = "<html><body>error</body></html>";
  return Reply;
}

TTestSite::TTestSite(THandler AHandler) : Handler(std::move(AHandler)) {
  ListenSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ListenSocket < 0) throw std::runtime_error("socket failed");
  const int One = 1;
  ::setsockopt(ListenSocket, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Address.sin_port = 0;
  // The destructor does not run when a constructor throws, so the socket has to be closed here on
  // failure.
  if (::bind(ListenSocket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
      ::listen(ListenSocket, 64) != 0) {
    ::close(ListenSocket);
    throw std::runtime_error("bind or listen failed");
  }
  // Binding to port 0 lets the system choose a free port; getsockname reads back which one it was.
  socklen_t Length = sizeof Address;
  ::getsockname(ListenSocket, reinterpret_cast<sockaddr*>(&Address), &Length);
  ListenPort = ntohs(Address.sin_port);
  // Started last, because the new thread uses ListenSocket at once.
  Acceptor = std::thread([this] { AcceptLoop(); });
}

TTestSite::~TTestSite() {
  // The order matters. Stopping is set first, so that the accept call woken by the shutdown ends
  // its loop. Once the acceptor is joined, no socket or worker can be added any more. Shutting
  // down the open sockets then wakes workers blocked in recv.
  Stopping = true;
  ::shutdown(ListenSocket, SHUT_RDWR);
  ::close(ListenSocket);
  Acceptor.join();
  {
    std::lock_guard<std::mutex> Guard(Lock);
    for (int Socket : OpenSockets) ::shutdown(Socket, SHUT_RDWR);
  }
  // Joined without holding Lock, since each worker takes it at the end of Serve; holding it here
  // would deadlock.
  for (std::thread& Worker : Workers) Worker.join();
}

std::string TTestSite::Root() const { return "http://127.0.0.1:" + std::to_string(ListenPort); }

std::u16string TTestSite::Root16() const {
  std::u16string Wide;
  Utf8ToWideStrict(Root(), Wide);
  return Wide;
}

std::vector<TTestRequest> TTestSite::Requests() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return Log;
}

std::vector<std::string> TTestSite::Targets() const {
  std::lock_guard<std::mutex> Guard(Lock);
  std::vector<std::string> Result;
  for (const TTestRequest& Request : Log) Result.push_back(Request.Target);
  return Result;
}

void TTestSite::AcceptLoop() {
  while (!Stopping) {
    const int Socket = ::accept4(ListenSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (Socket < 0) {
      if (Stopping) return;
      continue;
    }
    // TCP_NODELAY sends small replies at once instead of holding them back to be merged with later
    // data.
    const int One = 1;
    ::setsockopt(Socket, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
    std::lock_guard<std::mutex> Guard(Lock);
    if (Stopping) {
      ::close(Socket);
      return;
    }
    // The socket is listed before its worker starts, so the search at the end of Serve finds it.
    OpenSockets.push_back(Socket);
    Workers.emplace_back([this, Socket] { Serve(Socket); });
  }
}

// Answers the requests of one connection until the peer closes it or asks for its close.
void TTestSite::Serve(int Socket) {
  std::string Buffer;
  char Chunk[16384];
  auto ReadMore = [&]() {
    // Blocks until bytes come; false means that the peer closed, the read failed or the destructor
    // shut the socket down.
    const ssize_t N = ::recv(Socket, Chunk, sizeof Chunk, 0);
    if (N <= 0) return false;
    Buffer.append(Chunk, static_cast<size_t>(N));
    return true;
  };
  // One request and its reply; false when the connection is to end.
  auto Exchange = [&]() {
    size_t HeadEnd;
    // The blank line may be split over two reads, so the whole buffer is searched again after each
    // one.
    while ((HeadEnd = Buffer.find("\r\n\r\n")) == std::string::npos)
      if (!ReadMore()) return false;
    const std::string Head = Buffer.substr(0, HeadEnd);
    // Bytes after the head stay in Buffer: they are the body, or the start of the next request on
    // this connection.
    Buffer.erase(0, HeadEnd + 4);

    TTestRequest Request;
    std::map<std::string, std::string> Fields;
    size_t LineStart = 0;
    bool First = true;
    // Head has no final CR LF, so its last line runs to the end. With "GET /a HTTP/1.1" and "Host:
    // x" the lines start at 0 and 17, and the next start, 26, lies past the size of 24.
    while (LineStart <= Head.size()) {
      size_t LineEnd = Head.find("\r\n", LineStart);
      if (LineEnd == std::string::npos) LineEnd = Head.size();
      const std::string Line = Head.substr(LineStart, LineEnd - LineStart);
      if (First) {
        const size_t Space1 = Line.find(' ');
        const size_t Space2 = Line.find(' ', Space1 + 1);
        Request.Method = Line.substr(0, Space1);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
        // position 4.
        Request.Target = Line.substr(Space1 + 1, Space2 - Space1 - 1);
        First = false;
      } else if (const size_t Colon = Line.find(':'); Colon != std::string::npos) {
        size_t ValueStart = Colon + 1;
        while (ValueStart < Line.size() && Line[ValueStart] == ' ') ++ValueStart;
        // Names are stored in lower case for the look-ups below; a repeated header keeps its last
        // value.
        Fields[Lower(Line.substr(0, Colon))] = Line.substr(ValueStart);
      }
      LineStart = LineEnd + 2;
    }
    if (auto It = Fields.find("host"); It != Fields.end()) Request.Host = It->second;
    if (auto It = Fields.find("referer"); It != Fields.end()) {
      Request.Referer = It->second;
      Request.HasReferer = true;
    }
    // Bodies of POST requests are read and ignored.
    if (auto It = Fields.find("content-length"); It != Fields.end()) {
      const size_t Length = std::stoul(It->second);
      while (Buffer.size() < Length)
        if (!ReadMore()) return false;
      // The body has to leave the buffer, or it would be parsed as the next request line.
      Buffer.erase(0, Length);
    }
    const bool Close = Lower(Fields["connection"]) == "close";

    const TTestReply Reply = Handler(Request);
    // Recorded and counted before the reply is sent, so a client that has its answer finds the
    // request in Requests(). The handler itself does not see the current request there yet.
    if (Recording) {
      std::lock_guard<std::mutex> Guard(Lock);
      Log.push_back(Request);
    }
    ++Answered;

    std::string Out = "HTTP/1.1 " + std::to_string(Reply.Status) + " " + ReasonOf(Reply.Status) + "\r\n";
    for (const auto& [Name, Value] : Reply.Headers) Out += Name + ": " + Value + "\r\n";
    Out += "Content-Length: " + std::to_string(Reply.Body.size()) + "\r\n";
    if (Close) Out += "Connection: close\r\n";
    Out += "\r\n";
    // A reply to HEAD still announces the length of the body but must not carry it, or the client
    // would take those bytes for the next reply.
    if (Request.Method != "HEAD") Out += Reply.Body;
    return SendAll(Socket, Out) && !Close;
  };
  while (Exchange()) {
  }
  std::lock_guard<std::mutex> Guard(Lock);
  // Removal and close share one lock, so the destructor cannot shut down a descriptor number that
  // was closed and given to something else.
  OpenSockets.erase(std::find(OpenSockets.begin(), OpenSockets.end(), Socket));
  ::close(Socket);
}

// Copies of the returned handler share one map, which is only read, so worker threads need no
// lock. The full target is compared: "/a?x=1" does not find the page "/a". Of duplicate paths the
// first one wins.
TTestSite::THandler StaticPages(std::vector<std::pair<std::string, std::string>> Pages) {
  auto Map = std::make_shared<std::map<std::string, std::string>>(Pages.begin(), Pages.end());
  return [Map](const TTestRequest& Request) {
    const auto It = Map->find(Request.Target);
    return It == Map->end() ? TTestReply::Error(404) : TTestReply::Page(It->second);
  };
}
