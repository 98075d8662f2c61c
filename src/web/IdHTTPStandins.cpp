/*
 * Supplies three helpers around libcurl and zlib: a cookie store that several easy handles can
 * share, TLS settings copied onto a handle, and a decoder for compressed reply bodies. The cookie
 * store lives in a libcurl share object, which calls back into its owner for locking. The decoder
 * works on a complete body in memory and returns the complete result or throws.
 */
#include "web/IdHTTPStandins.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <new>

#include "web/CurlHolder.h"

namespace {

std::string LowerAscii(std::string_view S) {
  std::string Out(S);
  std::transform(Out.begin(), Out.end(), Out.begin(),
                 [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  return Out;
}

}  // namespace

// ---- TIdCookieManager ----

TIdCookieManager::TIdCookieManager() {
  TCurlMultiHolder InitializesLibcurl;  // makes sure curl_global_init ran
  Handle = curl_share_init();
  if (Handle == nullptr) throw std::bad_alloc();
  curl_share_setopt(Handle, CURLSHOPT_LOCKFUNC, &TIdCookieManager::LockCallback);
  curl_share_setopt(Handle, CURLSHOPT_UNLOCKFUNC, &TIdCookieManager::UnlockCallback);
  // The callbacks get this address back as Self, so the object must stay where it is while the
  // share exists.
  curl_share_setopt(Handle, CURLSHOPT_USERDATA, this);
  curl_share_setopt(Handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

// Handles using the share must be detached by now, as libcurl refuses to free one still in use.
TIdCookieManager::~TIdCookieManager() { curl_share_cleanup(Handle); }

void TIdCookieManager::LockCallback(CURL*, curl_lock_data Data, curl_lock_access, void* Self) {
  // One mutex per kind of data; the access mode is ignored, so readers exclude each other too.
  static_cast<TIdCookieManager*>(Self)->Locks[static_cast<size_t>(Data)].lock();
}

void TIdCookieManager::UnlockCallback(CURL*, curl_lock_data Data, void* Self) {
  static_cast<TIdCookieManager*>(Self)->Locks[static_cast<size_t>(Data)].unlock();
}

// Cookies can be listed only through an easy handle, so a temporary one joins the share for the
// query. An empty store gives a null list and no lines.
std::vector<std::string> TIdCookieManager::CookieLines() const {
  std::vector<std::string> Lines;
  TCurlHolder Reader;
  curl_easy_setopt(Reader.Handle(), CURLOPT_SHARE, Handle);
  curl_slist* List = nullptr;
  if (curl_easy_getinfo(Reader.Handle(), CURLINFO_COOKIELIST, &List) == CURLE_OK) {
    for (curl_slist* Item = List; Item != nullptr; Item = Item->next) Lines.emplace_back(Item->data);
    curl_slist_free_all(List);
  }
  curl_easy_setopt(Reader.Handle(), CURLOPT_SHARE, nullptr);
  return Lines;
}

// ---- TIdSSLIOHandlerSocketOpenSSL ----

void TIdSSLIOHandlerSocketOpenSSL::Apply(CURL* Easy) const {
  // Empty paths leave libcurl's default certificate locations in force.
  if (!CAFile.empty()) curl_easy_setopt(Easy, CURLOPT_CAINFO, CAFile.c_str());
  if (!CAPath.empty()) curl_easy_setopt(Easy, CURLOPT_CAPATH, CAPath.c_str());
  curl_easy_setopt(Easy, CURLOPT_SSL_VERIFYPEER, VerifyPeer ? 1L : 0L);
  // The value 2 demands that the certificate matches the host name.
  curl_easy_setopt(Easy, CURLOPT_SSL_VERIFYHOST, VerifyPeer ? 2L : 0L);
}

// ---- TIdCompressorZLib ----

EDecompressionError::EDecompressionError(int Code)
    : std::runtime_error("ZLib Error (" + std::to_string(Code) + ")"), ZLibCode(Code) {}

// Takes a single coding name in any letter case; a list such as "gzip, deflate" is not matched.
bool TIdCompressorZLib::Handles(std::string_view Encoding) {
  const std::string Lower = LowerAscii(Encoding);
  return Lower == "deflate" || Lower == "gzip" || Lower == "x-gzip";
}

std::string TIdCompressorZLib::Decompress(std::string_view Body, std::string_view Encoding) const {
  const std::string Lower = LowerAscii(Encoding);
  if (!Handles(Lower) || Body.empty()) return std::string(Body);
  int WindowBits = 15 + 16;  // gzip
  if (Lower == "deflate") {
    // "deflate" should be zlib format; some servers send raw deflate data without the zlib header.
    const auto B0 = static_cast<unsigned char>(Body[0]);
    const auto B1 = Body.size() > 1 ? static_cast<unsigned char>(Body[1]) : 0u;
    // A zlib header has method 8 in its low four bits and a first pair divisible by 31: 0x78 0x9C
    // is 30876 = 31 * 996. Anything else is read as raw deflate through negative window bits.
    const bool ZlibHeader = (B0 & 0x0f) == Z_DEFLATED && ((B0 << 8) | B1) % 31 == 0;
    WindowBits = ZlibHeader ? 15 : -15;
  }
  z_stream Z{};
  int Result = inflateInit2(&Z, WindowBits);
  if (Result != Z_OK) throw EDecompressionError(Result);
  std::string Out;
  char Buffer[65536];
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Body.data()));
  Z.avail_in = static_cast<uInt>(Body.size());
  do {
    Z.next_out = reinterpret_cast<Bytef*>(Buffer);
    Z.avail_out = sizeof Buffer;
    Result = inflate(&Z, Z_NO_FLUSH);
    // No preset dictionary is available, so needing one counts as bad data.
    if (Result == Z_NEED_DICT) Result = Z_DATA_ERROR;
    // Truncated input ends here: inflate reports Z_BUF_ERROR with output space left, and the
    // partial text is discarded by the throw below.
    if (Result != Z_OK && Result != Z_STREAM_END && !(Result == Z_BUF_ERROR && Z.avail_out == 0)) break;
    Out.append(Buffer, sizeof Buffer - Z.avail_out);
  } while (Result != Z_STREAM_END);
  inflateEnd(&Z);
  if (Result != Z_STREAM_END) throw EDecompressionError(Result);
  return Out;
}
