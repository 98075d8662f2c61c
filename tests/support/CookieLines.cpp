#include "support/CookieLines.h"

#include "web/http/CookieShare.h"

std::vector<std::string> CookieLines(const TIdCookieManager& Store) {
  std::vector<std::string> Lines;
  TCurlHolder Reader;
  curl_easy_setopt(Reader.Handle(), CURLOPT_SHARE, Store.Share().Handle);
  curl_slist* List = nullptr;
  if (curl_easy_getinfo(Reader.Handle(), CURLINFO_COOKIELIST, &List) == CURLE_OK) {
    for (curl_slist* Item = List; Item != nullptr; Item = Item->next) Lines.emplace_back(Item->data);
    curl_slist_free_all(List);
  }
  curl_easy_setopt(Reader.Handle(), CURLOPT_SHARE, nullptr);
  return Lines;
}
