#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace {

std::string Lower(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char C) { return std::tolower(C); });
  return Text;
}

int BindLoopback(uint16_t& Port) {
  const int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Socket < 0) throw std::runtime_error("socket failed");
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Address.sin_port = 0;
  socklen_t Length = sizeof(Address);
  if (::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0 ||
      ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length) != 0) {
    ::close(Socket);
    throw std::runtime_error("bind failed");
  }
  Port = ntohs(Address.sin_port);
  return Socket;
}

bool SendAll(int Socket, const std::string& Bytes) {
  size_t Sent = 0;
  while (Sent < Bytes.size()) {
    const ssize_t N = ::send(Socket, Bytes.data() + Sent, Bytes.size() - Sent, MSG_NOSIGNAL);
    if (N <= 0) return false;
    Sent += static_cast<size_t>(N);
  }
  return true;
}

}  // namespace

TLoopbackServer::TLoopbackServer(THandler AHandler) : FHandler(std::move(AHandler)) {
  FListener = BindLoopback(FPort);
  if (::listen(FListener, 16) != 0) {
    ::close(FListener);
    throw std::runtime_error("listen failed");
  }
  FThread = std::thread([this] { Serve(); });
}

TLoopbackServer::~TLoopbackServer() {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FStopping = true;
  }
  FWake.notify_all();
  FThread.join();
  ::close(FListener);
}

std::string TLoopbackServer::Root() const { return "http://127.0.0.1:" + std::to_string(FPort); }

std::vector<std::string> TLoopbackServer::Requests() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FRequests;
}

size_t TLoopbackServer::RequestCount() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FRequests.size();
}

void TLoopbackServer::Sleep(std::chrono::milliseconds Delay) {
  std::unique_lock<std::mutex> Guard(FLock);
  FWake.wait_for(Guard, Delay, [this] { return FStopping.load(); });
}

void TLoopbackServer::Serve() {
  while (!FStopping) {
    pollfd Waiting{FListener, POLLIN, 0};
    if (::poll(&Waiting, 1, 20) <= 0) continue;
    const int Socket = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (Socket < 0) continue;
    HandleConnection(Socket);
    ::close(Socket);
  }
}

void TLoopbackServer::HandleConnection(int Socket) {
  std::string Request;
  size_t HeadEnd = std::string::npos, Wanted = 0;
  bool ContinueSent = false;
  char Buffer[65536];
  for (;;) {
    if (HeadEnd != std::string::npos && Request.size() >= HeadEnd + 4 + Wanted) break;
    pollfd Waiting{Socket, POLLIN, 0};
    if (::poll(&Waiting, 1, 100) <= 0) {
      if (FStopping) return;
      continue;
    }
    const ssize_t N = ::recv(Socket, Buffer, sizeof(Buffer), 0);
    if (N <= 0) break;
    Request.append(Buffer, static_cast<size_t>(N));
    if (HeadEnd == std::string::npos && (HeadEnd = Request.find("\r\n\r\n")) != std::string::npos) {
      const std::string Length = HeaderOf(Request, "Content-Length");
      Wanted = Length.empty() ? 0 : std::stoul(Length);
      if (!ContinueSent && Lower(HeaderOf(Request, "Expect")) == "100-continue") {
        SendAll(Socket, "HTTP/1.1 100 Continue\r\n\r\n");
        ContinueSent = true;
      }
    }
  }
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FRequests.push_back(Request);
  }
  SendAll(Socket, FHandler(Request));
  ::shutdown(Socket, SHUT_WR);
}

std::string TLoopbackServer::BodyOf(const std::string& Request) {
  const size_t HeadEnd = Request.find("\r\n\r\n");
  return HeadEnd == std::string::npos ? std::string() : Request.substr(HeadEnd + 4);
}

std::string TLoopbackServer::RequestLineOf(const std::string& Request) {
  return Request.substr(0, Request.find("\r\n"));
}

std::string TLoopbackServer::HeaderOf(const std::string& Request, const std::string& Name) {
  const std::string Head = Request.substr(0, Request.find("\r\n\r\n"));
  const std::string Wanted = Lower(Name) + ":";
  size_t Start = Head.find("\r\n");
  while (Start != std::string::npos) {
    Start += 2;
    const size_t End = std::min(Head.find("\r\n", Start), Head.size());
    const std::string Line = Head.substr(Start, End - Start);
    if (Lower(Line.substr(0, Wanted.size())) == Wanted) {
      const size_t Value = Line.find_first_not_of(' ', Wanted.size());
      return Value == std::string::npos ? std::string() : Line.substr(Value);
    }
    Start = End < Head.size() ? End : std::string::npos;
  }
  return {};
}

std::string TLoopbackServer::Reply(int Status, const std::string& Body, const std::string& ContentType) {
  return "HTTP/1.1 " + std::to_string(Status) + (Status < 400 ? " OK" : " Error") + "\r\nContent-Type: " +
         ContentType + "\r\nContent-Length: " + std::to_string(Body.size()) + "\r\nConnection: close\r\n\r\n" + Body;
}

uint16_t TLoopbackServer::UnusedPort() {
  uint16_t Port = 0;
  ::close(BindLoopback(Port));
  return Port;
}
