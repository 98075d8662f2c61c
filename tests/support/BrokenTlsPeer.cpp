#include "support/BrokenTlsPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

TBrokenTlsPeer::TBrokenTlsPeer(TMode AMode) : Mode(AMode) {
  ListenSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof Address;
  if (ListenSocket < 0 || bind(ListenSocket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
      listen(ListenSocket, 16) != 0 || getsockname(ListenSocket, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  Port = ntohs(Address.sin_port);
  Acceptor = std::thread([this] { Serve(); });
}

TBrokenTlsPeer::~TBrokenTlsPeer() {
  Stopping = true;
  shutdown(ListenSocket, SHUT_RDWR);  // wakes the accept below
  Acceptor.join();
  close(ListenSocket);
  for (const int Socket : Open) close(Socket);
}

std::string TBrokenTlsPeer::Url(std::string_view Path) const {
  return "https://127.0.0.1:" + std::to_string(Port) + std::string(Path);
}

void TBrokenTlsPeer::Serve() {
  while (!Stopping) {
    const int Socket = accept4(ListenSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (Socket < 0) continue;
    ++Connections;
    // The hello: whatever the client sends first, waited for a second at most.
    pollfd Wait{Socket, POLLIN, 0};
    char Hello[4096];
    if (poll(&Wait, 1, 1000) > 0) (void)recv(Socket, Hello, sizeof Hello, 0);
    switch (Mode) {
      case TMode::Close:
        close(Socket);
        break;
      case TMode::Garbage: {
        static constexpr char Bytes[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
        (void)send(Socket, Bytes, sizeof Bytes - 1, MSG_NOSIGNAL);
        close(Socket);
        break;
      }
      case TMode::Silent: {
        std::lock_guard<std::mutex> Guard(Lock);
        Open.push_back(Socket);
        break;
      }
    }
  }
}
