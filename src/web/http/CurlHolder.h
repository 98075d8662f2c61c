// Owners of libcurl resources. Internal to src/web/http: the one place besides its .cpp files that
// includes <curl/curl.h>.
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

// Runs curl_global_init once for the process.
void GlobalCurlInit();

// Owns one easy handle, the header list it points at and its error buffer. Move-only; the destructor
// frees everything. The header list lives as long as the handle that uses it.
class TCurlHolder {
public:
  TCurlHolder();
  ~TCurlHolder();
  TCurlHolder(TCurlHolder&& Other) noexcept;
  TCurlHolder& operator=(TCurlHolder&& Other) noexcept;
  TCurlHolder(const TCurlHolder&) = delete;
  TCurlHolder& operator=(const TCurlHolder&) = delete;

  CURL* Handle() const { return Easy; }
  // Replaces the request header list (each "Name: value"; "Name:" alone suppresses libcurl's own).
  void SetHeaders(const std::vector<std::string>& Lines);
  // libcurl's message for the last failure, or the generic text of Code.
  std::string ErrorText(CURLcode Code) const;
  // Forgets the message of the last failure before the next transfer.
  void ClearError() { ErrorBuffer[0] = '\0'; }

private:
  CURL* Easy = nullptr;
  curl_slist* Headers = nullptr;
  char ErrorBuffer[CURL_ERROR_SIZE] = {};
};

// Owns one multi handle.
class TCurlMultiHolder {
public:
  TCurlMultiHolder();
  ~TCurlMultiHolder();
  TCurlMultiHolder(const TCurlMultiHolder&) = delete;
  TCurlMultiHolder& operator=(const TCurlMultiHolder&) = delete;
  CURLM* Handle() const { return Multi; }

private:
  CURLM* Multi = nullptr;
};
