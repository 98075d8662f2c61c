/*
 * Runs a one-shot version check on a detached thread. Start launches Execute, which downloads the
 * page, lets ParseVersionTitle extract the text and hands it to FOnChecked through DoChecked.
 * Exceptions stop inside the thread, so FOnTerminate and the object's deletion follow a failed
 * check too.
 */
#include "common/CommonUnit.h"

#include <thread>

#include "platform/SysUtils.h"
#include "web/MyHTMLUnit.h"
#include "web/download/Download.h"

std::u16string ParseVersionTitle(std::u16string_view Page) {
  static constexpr std::u16string_view Open = u"<title";
  const size_t Start = Page.find(Open);
  if (Start == std::u16string_view::npos) return std::u16string(ProgramVersion);
  std::u16string_view Rest = Page.substr(Start + Open.size());
  // Cutting at the closing tag first keeps a ">" beyond it from counting as the opening tag's end.
  if (const size_t Close = Rest.find(u"</title"); Close != std::u16string_view::npos)
    Rest = Rest.substr(0, Close);
  if (const size_t TagEnd = Rest.find(u'>'); TagEnd != std::u16string_view::npos)
    Rest = Rest.substr(TagEnd + 1);
  return Trim(Rest);
}

bool IsNewerVersion(std::u16string_view Version) {
  // char16_t compares unsigned, so this is the ordinal order of code units.
  return !Version.empty() && Version.front() >= u'0' && Version.front() <= u'9' && Version > ProgramVersion;
}

TCheckVer::TCheckVer(std::u16string AServiceRoot)
    : FServiceRoot(std::move(AServiceRoot)), FMyHTML(std::make_unique<TMyHTML>()) {}

TCheckVer::~TCheckVer() = default;

void TCheckVer::SetCertificates(const TIdSSLIOHandlerSocketOpenSSL& Certificates) {
  TTlsSettings Tls;
  Tls.Certificates = Certificates;
  FMyHTML->SetTls(Tls);
}

void TCheckVer::Start() {
  std::thread([this] {
    Execute();
    // An exception leaving the thread function would terminate the program and skip the delete
    // below.
    try {
      if (FOnTerminate) FOnTerminate(this);
    } catch (...) {
    }
    delete this;
  }).detach();
}

void TCheckVer::Execute() {
  try {
    TDownloadRequest Request;
    Request.Url = FServiceRoot + std::u16string(VersionPagePath);
    // A failed download leaves an empty body, which reads as this program's own version.
    DoChecked(ParseVersionTitle(FMyHTML->Download(Request).Body));
  } catch (...) {
    // A failed check shows nothing.
  }
  // Frees the toolkit in the thread that used it, before FOnTerminate runs.
  FMyHTML.reset();
}

void TCheckVer::DoChecked(const std::u16string& Version) {
  if (FOnChecked) FOnChecked(this, Version, 0);
}
