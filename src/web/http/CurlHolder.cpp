/*
 * Ties libcurl handles to C++ lifetimes. Both constructors run the process-wide setup before
 * creating their handle and throw std::bad_alloc when they get none. An easy handle keeps raw
 * pointers to the header list and error buffer stored beside it, so moves and header changes must
 * keep those valid.
 */
#include "web/http/CurlHolder.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

void GlobalCurlInit() {
  static std::once_flag Once;
  std::call_once(Once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ---- TCurlHolder ----

TCurlHolder::TCurlHolder() {
  GlobalCurlInit();
  Easy = curl_easy_init();
  if (Easy == nullptr) throw std::bad_alloc();
  curl_easy_setopt(Easy, CURLOPT_ERRORBUFFER, ErrorBuffer);
  curl_easy_setopt(Easy, CURLOPT_NOSIGNAL, 1L);
}

TCurlHolder::~TCurlHolder() {
  if (Easy != nullptr) curl_easy_cleanup(Easy);
  curl_slist_free_all(Headers);
}

// The members start out null, so the assignment finds nothing to free.
TCurlHolder::TCurlHolder(TCurlHolder&& Other) noexcept { *this = std::move(Other); }

TCurlHolder& TCurlHolder::operator=(TCurlHolder&& Other) noexcept {
  if (this != &Other) {
    if (Easy != nullptr) curl_easy_cleanup(Easy);
    curl_slist_free_all(Headers);
    Easy = std::exchange(Other.Easy, nullptr);
    Headers = std::exchange(Other.Headers, nullptr);
    std::copy(std::begin(Other.ErrorBuffer), std::end(Other.ErrorBuffer), ErrorBuffer);
    // The buffer is part of the object; without this the moved handle would still write into
    // Other's.
    if (Easy != nullptr) curl_easy_setopt(Easy, CURLOPT_ERRORBUFFER, ErrorBuffer);
  }
  return *this;
}

void TCurlHolder::SetHeaders(const std::vector<std::string>& Lines) {
  curl_slist* List = nullptr;
  for (const std::string& Line : Lines) {
    curl_slist* Next = curl_slist_append(List, Line.c_str());
    // The partial list is freed and the handle keeps its previous headers.
    if (Next == nullptr) {
      curl_slist_free_all(List);
      throw std::bad_alloc();
    }
    List = Next;
  }
  // libcurl does not copy the list, so the handle gets the new one before the old is freed.
  curl_easy_setopt(Easy, CURLOPT_HTTPHEADER, List);
  curl_slist_free_all(Headers);
  Headers = List;
}

std::string TCurlHolder::ErrorText(CURLcode Code) const {
  // An empty buffer means libcurl left no detail.
  return ErrorBuffer[0] != '\0' ? std::string(ErrorBuffer) : std::string(curl_easy_strerror(Code));
}

// ---- TCurlMultiHolder ----

TCurlMultiHolder::TCurlMultiHolder() {
  GlobalCurlInit();
  Multi = curl_multi_init();
  if (Multi == nullptr) throw std::bad_alloc();
}

TCurlMultiHolder::~TCurlMultiHolder() { curl_multi_cleanup(Multi); }
