// nginx with TLS in front of a service on 127.0.0.1, run with the configuration that the README gives
// (packaging/nginx/shortlink-tls.conf) with only its names, ports and files filled in for loopback:
// https://127.0.0.1:<port> on the test certificate (support/TestCertificates.h), plain http:// sent on
// to it, every request passed on to the service with the client's address in X-Forwarded-For. Stopped
// by the destructor.
//
//   const uint16_t Port = TNginxTlsFront::FreePort();
//   ... start the service with --public-url https://127.0.0.1:<Port> --trust-proxy 127.0.0.1 ...
//   TNginxTlsFront Front(ServicePort, Port);
//   ... a client trusting TTestCertificates::Get().CaFile talks to Front.Url() ...
#pragma once

#include <cstdint>
#include <string>

class TNginxTlsFront {
public:
  // Whether nginx is installed.
  static bool Available();
  // A loopback port that nothing listens on at the moment, outside the range of outgoing connections.
  static uint16_t FreePort();

  // Throws when nginx does not start (its error log in the message).
  TNginxTlsFront(uint16_t BackendPort, uint16_t Port);
  ~TNginxTlsFront();
  TNginxTlsFront(const TNginxTlsFront&) = delete;
  TNginxTlsFront& operator=(const TNginxTlsFront&) = delete;

  // "https://127.0.0.1:<port>"
  std::string Url() const;

private:
  std::string Folder;
  uint16_t TlsPort = 0;
  int Pid = 0;
};
