#include "web/http/IdHTTPStandins.h"

#include <new>

#include "scan/AsciiCase.h"
#include "web/http/CookieShare.h"
#include "web/http/Inflater.h"

// ---- TIdCookieManager ----

namespace {

// Each kind of shared data has its own mutex, picked by libcurl's number for it; UnlockShare must
// pick the same one.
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

// libcurl refuses to free a share that an easy handle still uses, so downloads must have let go of
// the store first.
TIdCookieManager::TShare::~TShare() { curl_share_cleanup(Handle); }

TIdCookieManager::TIdCookieManager() : FShare(std::make_unique<TShare>()) {}

TIdCookieManager::~TIdCookieManager() = default;

// ---- TIdCompressorZLib ----

bool TIdCompressorZLib::Handles(std::string_view Encoding) {
  const std::string Lower = LowerCase(Encoding);
  return Lower == "deflate" || Lower == "gzip" || Lower == "x-gzip";
}

std::string TIdCompressorZLib::Decompress(std::string_view Body, std::string_view Encoding) const {
  if (!Handles(Encoding)) return std::string(Body);
  std::string Out;
  const TInflater::TOutput Append = [&Out](std::string_view Plain) { Out.append(Plain); };
  TInflater Inflater(Encoding);
  Inflater.Feed(Body, Append);
  Inflater.Finish(Append);
  return Out;
}
