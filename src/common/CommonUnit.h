// The background version check: a thread with a toolkit of its own fetches the service's version page
// once and reports the version text that the page's title carries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ProjectVersion.h"

class TMyHTML;
class TIdSSLIOHandlerSocketOpenSSL;

// An event with a sender, a text and an integer. The version check reports through one, in its own
// thread.
using TMsgEvent = std::function<void(void* Sender, const std::u16string& msgText, int32_t msgInt1)>;
// An event with a sender only.
using TNotifyEvent = std::function<void(void* Sender)>;

// The program's own version: the project's.
inline constexpr std::u16string_view ProgramVersion = ProjectVersion16;
// The version page under the service root.
inline constexpr std::u16string_view VersionPagePath = u"/tj.html";

// The version text of a version page: the text of its first "<title" element (case-sensitive), with
// everything up to the first ">" dropped and the rest trimmed (codes up to 0x20). Without "</title" the
// text runs to the end of the page. A page without "<title" gives ProgramVersion.
//   "<title lang=en> 2.0 </title>" -> "2.0"      "<title</title>x" -> ""      "<TITLE>2</TITLE>" -> "1.0"
std::u16string ParseVersionTitle(std::u16string_view Page);

// True when Version is a newer version than ProgramVersion: it sorts after it by the ordinal order of
// UTF-16 code units (a text that begins another sorts first) and it begins with an ASCII digit, so that
// a page titled with a word (a login or error page) is not taken for a version.
//   "1.2", "1.0.1", "1.10", "10" -> true      "1.0", "0.9", "", "Login" -> false
bool IsNewerVersion(std::u16string_view Version);

// The version-check thread. Create it (suspended: nothing runs before Start), attach the events, then
// Start it once. The thread frees the object when its work is done, so the creator keeps no reference
// and nobody waits for it; a TCheckVer that is never started is freed by its creator.
class TCheckVer {
public:
  // AServiceRoot: scheme and host of the short-link service; the page is AServiceRoot + "/tj.html".
  explicit TCheckVer(std::u16string AServiceRoot);
  ~TCheckVer();
  TCheckVer(const TCheckVer&) = delete;
  TCheckVer& operator=(const TCheckVer&) = delete;

  // Fired in the checking thread with Sender = this thread object, msgText = the version text and
  // msgInt1 = 0.
  void SetOnChecked(TMsgEvent AOnChecked) { FOnChecked = std::move(AOnChecked); }
  // Fired in the checking thread after the work, whatever its outcome, just before the object is freed.
  void SetOnTerminate(TNotifyEvent AOnTerminate) { FOnTerminate = std::move(AOnTerminate); }

  // The certificate rules of an https:// service (before Start).
  void SetCertificates(const TIdSSLIOHandlerSocketOpenSSL& Certificates);

  // Runs Execute on a new, detached thread.
  void Start();

private:
  void Execute();
  void DoChecked(const std::u16string& Version);

  std::u16string FServiceRoot;
  std::unique_ptr<TMyHTML> FMyHTML;
  TMsgEvent FOnChecked;
  TNotifyEvent FOnTerminate;
};
