// Ownership of libcurl resources and the small pieces both HTTP clients share: one exchange step
// ("hop") with its received head, driving a transfer through a multi handle with a periodic tick,
// and the parts of an address that the request headers need.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A failed exchange of either HTTP client: transport errors, refused addresses, error statuses.
// Status is the final reply's status when one came, else 0.
class EHttpError : public std::runtime_error {
public:
  explicit EHttpError(const std::string& Message, long AStatus = 0)
      : std::runtime_error(Message), Status(AStatus) {}
  long Status;
};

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

// Runs the transfer of Easy through Multi until it ends. Tick is called after every wait of at most
// TickMs milliseconds (also while no bytes move); when it returns false the transfer is stopped and
// the result is CURLE_ABORTED_BY_CALLBACK.
CURLcode RunTransfer(CURLM* Multi, CURL* Easy, int TickMs, const std::function<bool()>& Tick);

// The head of one received reply, collected by THopReceiver.
struct TReplyHead {
  long Status = 0;
  std::string StatusLine;                // "HTTP/1.1 200 OK"
  std::vector<std::string> HeaderLines;  // "Name: value" as received, without CR LF and status line
  std::string Header(std::string_view Name) const;  // first value of Name, trimmed, or ""
};

// Collects the head of each reply of one easy handle and hands its body on. Installs the header and
// write callbacks of the handle; keep it alive while the handle transfers.
class THopReceiver {
public:
  // Called once, at the first body byte of a reply, with its head: what to do with the body.
  enum class TBodyUse { Keep, Discard };
  std::function<TBodyUse(const TReplyHead&)> DecideBody;
  // Receives the body bytes that are kept. Returns false to stop the transfer.
  std::function<bool(const char* Data, size_t Size)> OnBody;

  explicit THopReceiver(CURL* Easy);
  // Clears the head before the next request on the handle.
  void Reset();
  const TReplyHead& Head() const { return Reply; }
  // Hands the head over without copying it (this receiver gets Other's old head until Reset).
  void SwapHead(TReplyHead& Other) { std::swap(Reply, Other); }
  // When the last header or body bytes arrived.
  std::chrono::steady_clock::time_point LastTraffic() const { return Traffic; }
  void Touch() { Traffic = std::chrono::steady_clock::now(); }

private:
  static size_t HeaderCallback(char* Data, size_t Size, size_t Count, void* Self);
  static size_t WriteCallback(char* Data, size_t Size, size_t Count, void* Self);

  TReplyHead Reply;
  bool BodyStarted = false;
  TBodyUse Use = TBodyUse::Keep;
  std::chrono::steady_clock::time_point Traffic = std::chrono::steady_clock::now();
};

// The parts of an absolute address that a request needs.
struct TUrlParts {
  std::string Url;     // the address as libcurl will fetch it
  std::string Scheme;  // lower case, e.g. "http"
  std::string Host;    // as in the address ("[::1]" for IPv6)
  long Port = 0;       // the port actually used
  bool PortGiven = false;
};
// Parses Url (a missing scheme means "http"); false when it is no usable address.
bool ParseUrl(const std::string& Url, TUrlParts& Parts);
// The "Host" header value: the host, with ":port" unless the port is 80 for "http" or 443 for "https"
// (AnyDefaultPort: unless the port is 80 or 443, whatever the scheme).
std::string HostHeaderValue(const TUrlParts& Parts, bool AnyDefaultPort);
// Value with CR, LF and NUL removed, so that text from outside cannot end a header line early and
// add lines of its own to a request.
std::string HeaderSafe(std::string Value);
// True for the statuses whose Location an HTTP client follows: 301, 302, 303, 307, 308.
bool IsRelocationStatus(long Status);
