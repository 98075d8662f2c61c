// The libcurl side of TIdCookieManager. Internal to src/web/http.
#pragma once

#include <array>
#include <mutex>

#include "web/http/CurlHolder.h"
#include "web/http/IdHTTPStandins.h"

// A share handle that holds the cookies, with one lock for each kind of data it may share.
struct TIdCookieManager::TShare {
  TShare();
  ~TShare();
  TShare(const TShare&) = delete;
  TShare& operator=(const TShare&) = delete;

  CURLSH* Handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> Locks;
};
