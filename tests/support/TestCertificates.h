// Certificates for TLS tests, made once per test process by the openssl command in a temporary
// folder (removed at exit): a test authority and the server certificates that tests present.
//
//   const TTestCertificates& Certs = TTestCertificates::Get();
//   ScriptedHttpServer Server(Certs.Server);       // https://127.0.0.1:<port>, signed by Certs.CaFile
//   ScriptedHttpServer Wrong(Certs.OtherHost);     // a trusted certificate for another name
#pragma once

#include <string>

// A certificate and its private key, PEM files.
struct TTestIdentity {
  std::string CertificateFile;
  std::string KeyFile;
};

struct TTestCertificates {
  // Made at the first call; throws when openssl fails.
  static const TTestCertificates& Get();

  std::string Folder;
  std::string CaFile;        // the test authority's certificate
  TTestIdentity Server;      // for IP 127.0.0.1 and DNS localhost, signed by the authority
  TTestIdentity OtherHost;   // for other.example only, signed by the authority
  TTestIdentity Expired;     // for 127.0.0.1 and localhost, signed by the authority, expired a day ago
  TTestIdentity SelfSigned;  // for 127.0.0.1 and localhost, signed by itself
};
