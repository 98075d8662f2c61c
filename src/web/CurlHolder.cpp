/*
 * Wraps libcurl's easy and multi handles in owning types, drives one transfer at a time, and
 * offers helpers for addresses and header values. A THopReceiver hooks itself into an easy handle,
 * and RunTransfer then pumps that handle through a multi handle. While it runs, curl calls back
 * with header lines, which build up the reply head, and then with body bytes, which go to the
 * caller's OnBody or are dropped. Reset readies the receiver for another reply.
 */
#include "web/CurlHolder.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <new>
#include <utility>

namespace {

void GlobalInitOnce() {
  static std::once_flag Once;
  std::call_once(Once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The casts matter because tolower is undefined for negative char values.
bool EqualsIgnoreCase(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return std::tolower(static_cast<unsigned char>(X)) == std::tolower(static_cast<unsigned char>(Y));
         });
}

std::string TrimBlanks(std::string_view S) {
  size_t B = 0, E = S.size();
  while (B < E && (S[B] == ' ' || S[B] == '\t')) ++B;
  while (E > B && (S[E - 1] == ' ' || S[E - 1] == '\t' || S[E - 1] == '\r' || S[E - 1] == '\n')) --E;
  return std::string(S.substr(B, E - B));
}

}  // namespace

// ---- TCurlHolder ----

TCurlHolder::TCurlHolder() {
  GlobalInitOnce();
  Easy = curl_easy_init();
  if (Easy == nullptr) throw std::bad_alloc();
  // Curl keeps the address of this buffer, so it has to be registered again whenever the handle
  // moves to another object.
  curl_easy_setopt(Easy, CURLOPT_ERRORBUFFER, ErrorBuffer);
  // Keeps curl from using signals, which do not mix with transfers on several threads.
  curl_easy_setopt(Easy, CURLOPT_NOSIGNAL, 1L);
}

TCurlHolder::~TCurlHolder() {
  if (Easy != nullptr) curl_easy_cleanup(Easy);
  curl_slist_free_all(Headers);
}

TCurlHolder::TCurlHolder(TCurlHolder&& Other) noexcept { *this = std::move(Other); }

TCurlHolder& TCurlHolder::operator=(TCurlHolder&& Other) noexcept {
  if (this != &Other) {
    if (Easy != nullptr) curl_easy_cleanup(Easy);
    curl_slist_free_all(Headers);
    // Emptying the source leaves its destructor nothing to free.
    Easy = std::exchange(Other.Easy, nullptr);
    Headers = std::exchange(Other.Headers, nullptr);
    std::copy(std::begin(Other.ErrorBuffer), std::end(Other.ErrorBuffer), ErrorBuffer);
    if (Easy != nullptr) curl_easy_setopt(Easy, CURLOPT_ERRORBUFFER, ErrorBuffer);
  }
  return *this;
}

// Curl keeps the pointer to the list and does not copy it, so the old list is freed only after the
// new one is set. If an append fails, the partial list is freed and the headers in use stay as
// they were.
void TCurlHolder::SetHeaders(const std::vector<std::string>& Lines) {
  curl_slist* List = nullptr;
  for (const std::string& Line : Lines) {
    curl_slist* Next = curl_slist_append(List, Line.c_str());
    if (Next == nullptr) {
      curl_slist_free_all(List);
      throw std::bad_alloc();
    }
    List = Next;
  }
  curl_easy_setopt(Easy, CURLOPT_HTTPHEADER, List);
  curl_slist_free_all(Headers);
  Headers = List;
}

// The buffer holds the more specific message when curl wrote one; otherwise the code's general
// text serves.
std::string TCurlHolder::ErrorText(CURLcode Code) const {
  return ErrorBuffer[0] != '\0' ? std::string(ErrorBuffer) : std::string(curl_easy_strerror(Code));
}

// ---- TCurlMultiHolder ----

TCurlMultiHolder::TCurlMultiHolder() {
  GlobalInitOnce();
  Multi = curl_multi_init();
  if (Multi == nullptr) throw std::bad_alloc();
}

TCurlMultiHolder::~TCurlMultiHolder() { curl_multi_cleanup(Multi); }

// ---- RunTransfer ----

CURLcode RunTransfer(CURLM* Multi, CURL* Easy, int TickMs, const std::function<bool()>& Tick) {
  if (curl_multi_add_handle(Multi, Easy) != CURLM_OK) return CURLE_FAILED_INIT;
  struct Detach {  // also when Tick throws
    CURLM* Multi;
    CURL* Easy;
    ~Detach() { curl_multi_remove_handle(Multi, Easy); }
  } DetachOnExit{Multi, Easy};
  CURLcode Result = CURLE_OK;
  for (;;) {
    int Running = 0;
    if (curl_multi_perform(Multi, &Running) != CURLM_OK) {
      Result = CURLE_FAILED_INIT;
      break;
    }
    bool Done = false;
    int Left = 0;
    // The result is copied out at once, since a message does not outlive the handle's removal.
    while (CURLMsg* Message = curl_multi_info_read(Multi, &Left)) {
      if (Message->msg == CURLMSG_DONE && Message->easy_handle == Easy) {
        Result = Message->data.result;
        Done = true;
      }
    }
    // Tested before Tick, so a transfer that has just finished is not reported as aborted.
    if (Done) break;
    if (Tick && !Tick()) {
      Result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // Sleeps until there is socket activity or TickMs has passed, which bounds the wait between
    // two calls of Tick.
    if (curl_multi_poll(Multi, nullptr, 0, TickMs, nullptr) != CURLM_OK) {
      Result = CURLE_FAILED_INIT;
      break;
    }
  }
  return Result;
}

// ---- THopReceiver ----

std::string TReplyHead::Header(std::string_view Name) const {
  // The first line with the name wins; a missing header and an empty one both give an empty
  // string.
  for (const std::string& Line : HeaderLines) {
    const size_t Colon = Line.find(':');
    if (Colon != std::string::npos && EqualsIgnoreCase(std::string_view(Line).substr(0, Colon), Name))
      return TrimBlanks(std::string_view(Line).substr(Colon + 1));
  }
  return "";
}

THopReceiver::THopReceiver(CURL* Easy) {
  curl_easy_setopt(Easy, CURLOPT_HEADERFUNCTION, &THopReceiver::HeaderCallback);
  // Curl holds this pointer, so the receiver must stay at its address while the handle can still
  // call back.
  curl_easy_setopt(Easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(Easy, CURLOPT_WRITEFUNCTION, &THopReceiver::WriteCallback);
  curl_easy_setopt(Easy, CURLOPT_WRITEDATA, this);
}

void THopReceiver::Reset() {
  Reply = TReplyHead();
  BodyStarted = false;
  Use = TBodyUse::Keep;
  Touch();
}

size_t THopReceiver::HeaderCallback(char* Data, size_t Size, size_t Count, void* Self) {
  auto* Receiver = static_cast<THopReceiver*>(Self);
  const size_t Bytes = Size * Count;
  Receiver->Touch();
  std::string_view Line(Data, Bytes);
  while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r')) Line.remove_suffix(1);
  if (Line.substr(0, 5) == "HTTP/") {
    // A new reply begins (an interim 1xx reply is replaced by the final one).
    Receiver->Reply = TReplyHead();
    Receiver->Reply.StatusLine = std::string(Line);
    const size_t Space = Line.find(' ');
    // "HTTP/1.1 404 Not Found" gives 404, as strtol stops at the blank after the digits.
    if (Space != std::string_view::npos) Receiver->Reply.Status = std::strtol(Line.data() + Space + 1, nullptr, 10);
  } else if (!Line.empty()) {
    Receiver->Reply.HeaderLines.emplace_back(Line);
  }
  return Bytes;
}

size_t THopReceiver::WriteCallback(char* Data, size_t Size, size_t Count, void* Self) {
  auto* Receiver = static_cast<THopReceiver*>(Self);
  const size_t Bytes = Size * Count;
  Receiver->Touch();
  // Decided once per reply, at its first body bytes, when the head has been gathered. A reply
  // without a body never asks DecideBody.
  if (!Receiver->BodyStarted) {
    Receiver->BodyStarted = true;
    Receiver->Use = Receiver->DecideBody ? Receiver->DecideBody(Receiver->Reply) : TBodyUse::Keep;
  }
  if (Receiver->Use == TBodyUse::Discard || !Receiver->OnBody) return Bytes;
  // Answering fewer bytes than were received makes curl end the transfer with a write error.
  return Receiver->OnBody(Data, Bytes) ? Bytes : 0;
}

// ---- addresses ----

bool ParseUrl(const std::string& Url, TUrlParts& Parts) {
  CURLU* Handle = curl_url();
  if (Handle == nullptr) return false;
  bool Ok = false;
  char* Text = nullptr;
  // An address without a scheme gets a guessed one, and schemes that curl cannot transfer still
  // parse. If parsing fails, Parts is left untouched.
  if (curl_url_set(Handle, CURLUPART_URL, Url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) ==
      CURLUE_OK) {
    Parts = TUrlParts();
    Ok = true;
    if (curl_url_get(Handle, CURLUPART_URL, &Text, 0) == CURLUE_OK) {
      Parts.Url = Text;
      curl_free(Text);
    } else {
      Ok = false;
    }
    if (Ok && curl_url_get(Handle, CURLUPART_SCHEME, &Text, 0) == CURLUE_OK) {
      Parts.Scheme = Text;
      curl_free(Text);
      std::transform(Parts.Scheme.begin(), Parts.Scheme.end(), Parts.Scheme.begin(),
                     [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    } else {
      Ok = false;
    }
    if (Ok && curl_url_get(Handle, CURLUPART_HOST, &Text, 0) == CURLUE_OK) {
      Parts.Host = Text;
      curl_free(Text);
    } else {
      Ok = false;
    }
    if (Ok && curl_url_get(Handle, CURLUPART_PORT, &Text, 0) == CURLUE_OK) {
      Parts.PortGiven = true;
      Parts.Port = std::strtol(Text, nullptr, 10);
      curl_free(Text);
    } else if (Ok) {
      // Having no port in the address is no failure: https gives 443, http gives 80 and any other
      // scheme 0.
      Parts.Port = Parts.Scheme == "https" ? 443 : Parts.Scheme == "http" ? 80 : 0;
    }
  }
  curl_url_cleanup(Handle);
  return Ok;
}

// With https and port 80, AnyDefaultPort leaves the port out, while the strict form appends ":80".
std::string HostHeaderValue(const TUrlParts& Parts, bool AnyDefaultPort) {
  const bool Default = AnyDefaultPort ? (Parts.Port == 80 || Parts.Port == 443)
                                      : ((Parts.Scheme == "http" && Parts.Port == 80) ||
                                         (Parts.Scheme == "https" && Parts.Port == 443));
  return Default ? Parts.Host : Parts.Host + ":" + std::to_string(Parts.Port);
}

bool IsRelocationStatus(long Status) {
  return Status == 301 || Status == 302 || Status == 303 || Status == 307 || Status == 308;
}

// A line break inside a value would end its header line early; "a\r\nb" becomes "ab".
std::string HeaderSafe(std::string Value) {
  Value.erase(std::remove_if(Value.begin(), Value.end(), [](char C) { return C == '\r' || C == '\n' || C == '\0'; }),
              Value.end());
  return Value;
}
