// How the HTTP clients speak TLS: the certificate checks and authorities they use, and the one-line
// reasons of a failed handshake. Internal to src/web/http.
#pragma once

#include <string>

#include "web/http/CurlHolder.h"

class TIdSSLIOHandlerSocketOpenSSL;

// Sets Tls on a handle, as its class states: the system's store, with Tls's authorities beside it.
void UseTlsSettings(CURL* Easy, const TIdSSLIOHandlerSocketOpenSSL& Tls);

// The reasons of a failed TLS exchange, in the words that records and messages carry.
inline constexpr const char* CertificateNotTrusted = "certificate not trusted";
inline constexpr const char* CertificateForAnotherHost = "certificate is for another host";
inline constexpr const char* CertificateExpired = "certificate expired";
inline constexpr const char* CertificateNotValidYet = "certificate not valid yet";
inline constexpr const char* TlsHandshakeFailed = "TLS handshake failed";

// The reason for a transfer on Easy that ended with Result and libcurl's CurlMessage, when Result is
// a TLS failure; else "".
std::string TlsFailureText(CURL* Easy, CURLcode Result, const std::string& CurlMessage);
