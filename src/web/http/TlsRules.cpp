#include "web/http/TlsRules.h"

#include <string>

#include "web/http/IdHTTPStandins.h"

namespace {

// OpenSSL's verification results (X509_V_ERR_*) that name a reason of their own; any other one means
// that no trusted chain was found.
constexpr long CertificateNotYetValidResult = 9;
constexpr long CertificateHasExpiredResult = 10;
constexpr long UnspecifiedResult = 1;
constexpr long HostnameMismatchResult = 62;
constexpr long IpAddressMismatchResult = 64;

// Where the system's store lies, as libcurl was built to read it: a bundle file and a folder of
// hashed certificates ("" for one it does not use).
struct TSystemStore {
  std::string Bundle, Folder;
};

const TSystemStore& SystemStore() {
  static const TSystemStore Store = [] {
    TCurlHolder Probe;
    TSystemStore Found;
    char* Path = nullptr;
    if (curl_easy_getinfo(Probe.Handle(), CURLINFO_CAINFO, &Path) == CURLE_OK && Path != nullptr) Found.Bundle = Path;
    Path = nullptr;
    if (curl_easy_getinfo(Probe.Handle(), CURLINFO_CAPATH, &Path) == CURLE_OK && Path != nullptr) Found.Folder = Path;
    return Found;
  }();
  return Store;
}

// Sets a path option; "" leaves libcurl without one.
void SetPath(CURL* Easy, CURLoption Option, const std::string& Path) {
  curl_easy_setopt(Easy, Option, Path.empty() ? nullptr : Path.c_str());  // libcurl keeps a copy
}

}  // namespace

void UseTlsSettings(CURL* Easy, const TIdSSLIOHandlerSocketOpenSSL& Tls) {
  curl_easy_setopt(Easy, CURLOPT_SSL_VERIFYPEER, Tls.VerifyPeer ? 1L : 0L);
  curl_easy_setopt(Easy, CURLOPT_SSL_VERIFYHOST, Tls.VerifyPeer ? 2L : 0L);
  // A CA file given to libcurl replaces the system's bundle; the system's folder, which holds the same
  // authorities, stays beside it so that public sites are still trusted. Each call sets both paths, as
  // a long-lived handle may have been given other ones before.
  const TSystemStore& System = SystemStore();
  SetPath(Easy, CURLOPT_CAINFO, Tls.CAFile.empty() ? System.Bundle : Tls.CAFile);
  SetPath(Easy, CURLOPT_CAPATH, Tls.CAPath.empty() ? System.Folder : Tls.CAPath);
}

std::string TlsFailureText(CURL* Easy, CURLcode Result, const std::string& CurlMessage) {
  switch (Result) {
    case CURLE_PEER_FAILED_VERIFICATION: {
      long Verified = 0;
      curl_easy_getinfo(Easy, CURLINFO_SSL_VERIFYRESULT, &Verified);
      // libcurl checks the name itself once the chain passed, and leaves a result of 0 or 1 then.
      if (CurlMessage.find("target host name") != std::string::npos) return CertificateForAnotherHost;
      switch (Verified) {
        case 0:
        case UnspecifiedResult:
        case HostnameMismatchResult:
        case IpAddressMismatchResult:
          return CertificateForAnotherHost;
        case CertificateHasExpiredResult:
          return CertificateExpired;
        case CertificateNotYetValidResult:
          return CertificateNotValidYet;
        default:
          return CertificateNotTrusted;
      }
    }
    case CURLE_SSL_CACERT_BADFILE:
      return "cannot read the trusted certificate authorities";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_USE_SSL_FAILED:
      return TlsHandshakeFailed;
    default:
      return std::string();
  }
}
