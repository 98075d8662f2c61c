#include "web/http/IdHTTPStandins.h"

#include <zlib.h>

#include <new>

#include "scan/AsciiCase.h"
#include "web/http/CookieShare.h"
#include "web/http/UrlParts.h"

// ---- TIdCookieManager ----

namespace {

void LockShare(CURL*, curl_lock_data Data, curl_lock_access, void* Share) {
  static_cast<TIdCookieManager::TShare*>(Share)->Locks[static_cast<size_t>(Data)].lock();
}

void UnlockShare(CURL*, curl_lock_data Data, void* Share) {
  static_cast<TIdCookieManager::TShare*>(Share)->Locks[static_cast<size_t>(Data)].unlock();
}

}  // namespace

TIdCookieManager::TShare::TShare() {
  GlobalCurlInit();
  Handle = curl_share_init();
  if (Handle == nullptr) throw std::bad_alloc();
  curl_share_setopt(Handle, CURLSHOPT_LOCKFUNC, &LockShare);
  curl_share_setopt(Handle, CURLSHOPT_UNLOCKFUNC, &UnlockShare);
  curl_share_setopt(Handle, CURLSHOPT_USERDATA, this);
  curl_share_setopt(Handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

TIdCookieManager::TShare::~TShare() { curl_share_cleanup(Handle); }

TIdCookieManager::TIdCookieManager() : FShare(std::make_unique<TShare>()) {}

TIdCookieManager::~TIdCookieManager() = default;

std::vector<std::string> TIdCookieManager::CookieLines() const {
  std::vector<std::string> Lines;
  TCurlHolder Reader;
  curl_easy_setopt(Reader.Handle(), CURLOPT_SHARE, FShare->Handle);
  curl_slist* List = nullptr;
  if (curl_easy_getinfo(Reader.Handle(), CURLINFO_COOKIELIST, &List) == CURLE_OK) {
    for (curl_slist* Item = List; Item != nullptr; Item = Item->next) Lines.emplace_back(Item->data);
    curl_slist_free_all(List);
  }
  curl_easy_setopt(Reader.Handle(), CURLOPT_SHARE, nullptr);
  return Lines;
}

// ---- TIdCompressorZLib ----

EDecompressionError::EDecompressionError(int Code)
    : std::runtime_error("ZLib Error (" + std::to_string(Code) + ")"), ZLibCode(Code) {}

bool TIdCompressorZLib::Handles(std::string_view Encoding) {
  const std::string Lower = LowerCase(Encoding);
  return Lower == "deflate" || Lower == "gzip" || Lower == "x-gzip";
}

std::string TIdCompressorZLib::Decompress(std::string_view Body, std::string_view Encoding) const {
  const std::string Lower = LowerCase(Encoding);
  if (!Handles(Lower) || Body.empty()) return std::string(Body);
  int WindowBits = 15 + 16;  // gzip
  if (Lower == "deflate") {
    // "deflate" should be zlib format; some servers send raw deflate data without the zlib header.
    const auto B0 = static_cast<unsigned char>(Body[0]);
    const auto B1 = Body.size() > 1 ? static_cast<unsigned char>(Body[1]) : 0u;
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
    if (Result == Z_NEED_DICT) Result = Z_DATA_ERROR;
    if (Result != Z_OK && Result != Z_STREAM_END && !(Result == Z_BUF_ERROR && Z.avail_out == 0)) break;
    Out.append(Buffer, sizeof Buffer - Z.avail_out);
  } while (Result != Z_STREAM_END);
  inflateEnd(&Z);
  if (Result != Z_STREAM_END) throw EDecompressionError(Result);
  return Out;
}
