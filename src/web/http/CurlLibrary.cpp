// libcurl's functions that the HTTP layer calls, defined here under their own names: each loads
// libcurl.so.4 on the first call that needs it and calls the library's function. Programs link this
// instead of libcurl, so that commands that never download start without libcurl and everything it
// loads (platform/SharedLibrary.h says why).
//
// The definitions are hidden: they serve this program's calls only, and can never stand in for the
// real functions when the library itself, or another one, calls them.
//
// A library that cannot be loaded makes the first call throw ESharedLibraryError. The functions that
// free something need no library for a null argument (nothing can have been made without it) and do
// nothing then, as libcurl's own do: a destructor never loads or throws.
#include <curl/curl.h>

#include <cstdarg>

#include "platform/SharedLibrary.h"

namespace {

// Every function of the list, looked up when the library is loaded: a libcurl that lacks one is
// reported then, not in the middle of a download.
struct TCurlFunctions {
  explicit TCurlFunctions(const TSharedLibrary& Library)
      : GlobalInit(Library.Function<decltype(GlobalInit)>("curl_global_init")),
        Free(Library.Function<decltype(Free)>("curl_free")),
        SlistAppend(Library.Function<decltype(SlistAppend)>("curl_slist_append")),
        SlistFreeAll(Library.Function<decltype(SlistFreeAll)>("curl_slist_free_all")),
        EasyInit(Library.Function<decltype(EasyInit)>("curl_easy_init")),
        EasySetopt(Library.Function<decltype(EasySetopt)>("curl_easy_setopt")),
        EasyGetinfo(Library.Function<decltype(EasyGetinfo)>("curl_easy_getinfo")),
        EasyCleanup(Library.Function<decltype(EasyCleanup)>("curl_easy_cleanup")),
        EasyStrerror(Library.Function<decltype(EasyStrerror)>("curl_easy_strerror")),
        MultiInit(Library.Function<decltype(MultiInit)>("curl_multi_init")),
        MultiSetopt(Library.Function<decltype(MultiSetopt)>("curl_multi_setopt")),
        MultiAddHandle(Library.Function<decltype(MultiAddHandle)>("curl_multi_add_handle")),
        MultiRemoveHandle(Library.Function<decltype(MultiRemoveHandle)>("curl_multi_remove_handle")),
        MultiPerform(Library.Function<decltype(MultiPerform)>("curl_multi_perform")),
        MultiPoll(Library.Function<decltype(MultiPoll)>("curl_multi_poll")),
        MultiWakeup(Library.Function<decltype(MultiWakeup)>("curl_multi_wakeup")),
        MultiInfoRead(Library.Function<decltype(MultiInfoRead)>("curl_multi_info_read")),
        MultiCleanup(Library.Function<decltype(MultiCleanup)>("curl_multi_cleanup")),
        ShareInit(Library.Function<decltype(ShareInit)>("curl_share_init")),
        ShareSetopt(Library.Function<decltype(ShareSetopt)>("curl_share_setopt")),
        ShareCleanup(Library.Function<decltype(ShareCleanup)>("curl_share_cleanup")),
        Url(Library.Function<decltype(Url)>("curl_url")),
        UrlSet(Library.Function<decltype(UrlSet)>("curl_url_set")),
        UrlGet(Library.Function<decltype(UrlGet)>("curl_url_get")),
        UrlCleanup(Library.Function<decltype(UrlCleanup)>("curl_url_cleanup")) {}

  decltype(&curl_global_init) GlobalInit;
  decltype(&curl_free) Free;
  decltype(&curl_slist_append) SlistAppend;
  decltype(&curl_slist_free_all) SlistFreeAll;
  decltype(&curl_easy_init) EasyInit;
  decltype(&curl_easy_setopt) EasySetopt;
  decltype(&curl_easy_getinfo) EasyGetinfo;
  decltype(&curl_easy_cleanup) EasyCleanup;
  decltype(&curl_easy_strerror) EasyStrerror;
  decltype(&curl_multi_init) MultiInit;
  decltype(&curl_multi_setopt) MultiSetopt;
  decltype(&curl_multi_add_handle) MultiAddHandle;
  decltype(&curl_multi_remove_handle) MultiRemoveHandle;
  decltype(&curl_multi_perform) MultiPerform;
  decltype(&curl_multi_poll) MultiPoll;
  decltype(&curl_multi_wakeup) MultiWakeup;
  decltype(&curl_multi_info_read) MultiInfoRead;
  decltype(&curl_multi_cleanup) MultiCleanup;
  decltype(&curl_share_init) ShareInit;
  decltype(&curl_share_setopt) ShareSetopt;
  decltype(&curl_share_cleanup) ShareCleanup;
  decltype(&curl_url) Url;
  decltype(&curl_url_set) UrlSet;
  decltype(&curl_url_get) UrlGet;
  decltype(&curl_url_cleanup) UrlCleanup;
};

// Loaded by the first caller; one that fails leaves the next call to try again (and fail the same way).
const TCurlFunctions& Curl() {
  static const TCurlFunctions Functions(TSharedLibrary("libcurl.so.4"));
  return Functions;
}

// The value of an option's argument, read as the type its number says, as libcurl reads it: every
// option number carries its type in its range (CURLOPTTYPE_* of easy and multi options alike).
template <typename THandle, typename TOption, typename TCode>
TCode ForwardOption(TCode (*Setopt)(THandle*, TOption, ...), THandle* Handle, TOption Option, va_list Args) {
  const long Number = static_cast<long>(Option);
  if (Number < CURLOPTTYPE_OBJECTPOINT) return Setopt(Handle, Option, va_arg(Args, long));
  if (Number < CURLOPTTYPE_FUNCTIONPOINT) return Setopt(Handle, Option, va_arg(Args, void*));
  if (Number < CURLOPTTYPE_OFF_T) return Setopt(Handle, Option, va_arg(Args, void (*)()));
  if (Number < CURLOPTTYPE_BLOB) return Setopt(Handle, Option, va_arg(Args, curl_off_t));
  return Setopt(Handle, Option, va_arg(Args, void*));  // struct curl_blob*
}

}  // namespace

// libcurl's variadic functions have an enum as their last named parameter, which clang warns about
// before va_start (an argument that undergoes promotion); the argument is the enum's int, passed and
// read as libcurl itself reads it.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

#pragma GCC visibility push(hidden)
extern "C" {

CURLcode curl_global_init(long Flags) { return Curl().GlobalInit(Flags); }

void curl_free(void* Pointer) {
  if (Pointer != nullptr) Curl().Free(Pointer);
}

curl_slist* curl_slist_append(curl_slist* List, const char* Text) { return Curl().SlistAppend(List, Text); }

void curl_slist_free_all(curl_slist* List) {
  if (List != nullptr) Curl().SlistFreeAll(List);
}

CURL* curl_easy_init() { return Curl().EasyInit(); }

CURLcode curl_easy_setopt(CURL* Handle, CURLoption Option, ...) {
  va_list Args;
  va_start(Args, Option);
  const CURLcode Code = ForwardOption(Curl().EasySetopt, Handle, Option, Args);
  va_end(Args);
  return Code;
}

// Every CURLINFO_* takes a pointer to where the answer goes.
CURLcode curl_easy_getinfo(CURL* Handle, CURLINFO Info, ...) {
  va_list Args;
  va_start(Args, Info);
  void* Answer = va_arg(Args, void*);
  va_end(Args);
  return Curl().EasyGetinfo(Handle, Info, Answer);
}

void curl_easy_cleanup(CURL* Handle) {
  if (Handle != nullptr) Curl().EasyCleanup(Handle);
}

const char* curl_easy_strerror(CURLcode Code) { return Curl().EasyStrerror(Code); }

CURLM* curl_multi_init() { return Curl().MultiInit(); }

CURLMcode curl_multi_setopt(CURLM* Handle, CURLMoption Option, ...) {
  va_list Args;
  va_start(Args, Option);
  const CURLMcode Code = ForwardOption(Curl().MultiSetopt, Handle, Option, Args);
  va_end(Args);
  return Code;
}

CURLMcode curl_multi_add_handle(CURLM* Multi, CURL* Easy) { return Curl().MultiAddHandle(Multi, Easy); }

CURLMcode curl_multi_remove_handle(CURLM* Multi, CURL* Easy) { return Curl().MultiRemoveHandle(Multi, Easy); }

CURLMcode curl_multi_perform(CURLM* Multi, int* Running) { return Curl().MultiPerform(Multi, Running); }

CURLMcode curl_multi_poll(CURLM* Multi, curl_waitfd Extra[], unsigned ExtraCount, int TimeoutMs, int* Ready) {
  return Curl().MultiPoll(Multi, Extra, ExtraCount, TimeoutMs, Ready);
}

CURLMcode curl_multi_wakeup(CURLM* Multi) { return Curl().MultiWakeup(Multi); }

CURLMsg* curl_multi_info_read(CURLM* Multi, int* Left) { return Curl().MultiInfoRead(Multi, Left); }

CURLMcode curl_multi_cleanup(CURLM* Multi) {
  return Multi != nullptr ? Curl().MultiCleanup(Multi) : CURLM_BAD_HANDLE;
}

CURLSH* curl_share_init() { return Curl().ShareInit(); }

// Share options are numbered one by one, each with its own type.
CURLSHcode curl_share_setopt(CURLSH* Share, CURLSHoption Option, ...) {
  va_list Args;
  va_start(Args, Option);
  CURLSHcode Code;
  switch (Option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE: Code = Curl().ShareSetopt(Share, Option, va_arg(Args, int)); break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC: Code = Curl().ShareSetopt(Share, Option, va_arg(Args, void (*)())); break;
    default: Code = Curl().ShareSetopt(Share, Option, va_arg(Args, void*)); break;
  }
  va_end(Args);
  return Code;
}

CURLSHcode curl_share_cleanup(CURLSH* Share) {
  return Share != nullptr ? Curl().ShareCleanup(Share) : CURLSHE_INVALID;
}

CURLU* curl_url() { return Curl().Url(); }

CURLUcode curl_url_set(CURLU* Handle, CURLUPart Part, const char* Text, unsigned Flags) {
  return Curl().UrlSet(Handle, Part, Text, Flags);
}

CURLUcode curl_url_get(CURLU* Handle, CURLUPart Part, char** Text, unsigned Flags) {
  return Curl().UrlGet(Handle, Part, Text, Flags);
}

void curl_url_cleanup(CURLU* Handle) {
  if (Handle != nullptr) Curl().UrlCleanup(Handle);
}

}  // extern "C"
#pragma GCC visibility pop
