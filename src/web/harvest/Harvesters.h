// The harvesters' work over a text that is prepared already (PrepareHarvestText), for a caller that
// harvests one page many times: the crawler prepares each page once and hands the result to all of
// them, where the public members of TMyHTML would each check their text for line feeds again. The
// public members prepare their text and call these. Internal to src/web.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Classes.h"

class TMyHTML;
class THttpCli;

// GetWebCode(Url, CurRefere, "", nullptr, false, "") on Html's stream client, with its answer
// prepared for the harvesters (PrepareHarvestText) into Text; Url is trimmed already. A UTF-8 page is
// prepared straight from its decoding, without its CR LF lines being built first. Response and Scratch
// are the caller's buffers for the received body and the decoding, reused from page to page. A failed
// download leaves Text empty.
void FetchHarvestText(TMyHTML& Html, THttpCli& Client, const std::u16string& Url, const std::u16string& CurRefere,
                      std::u16string& Text, TMemoryStream& Response, std::u16string& Scratch);

enum class TLinkTag { A, Frame, Area };
enum class TContactKind { QQ, Skype, MSN };

// GetHTMLTagItemValue as a view into AHTMLTagText: the link extractors take the value of every tag's
// attribute without copying it.
std::u16string_view TagItemValueView(std::u16string_view AHTMLTagText, std::u16string_view ItemName);

// CorrectAHREF for the links of one page: the page address is taken apart once, when the first link
// that needs its parts comes, and the link value is read as a view. The resolver keeps a reference to
// PageURL.
class TLinkResolver {
public:
  explicit TLinkResolver(const std::u16string& PageURL);
  std::u16string Resolve(std::u16string_view CurAHREF, bool CheckPageURL);

private:
  // The parts of the page address that relative links are put after.
  struct TPageParts {
    std::u16string Host;      // HostPart(PageURL)
    std::u16string Path;      // UrlPath(PageURL)
    std::u16string PathHost;  // HostPart(Path)
  };
  const TPageParts& Parts();

  const std::u16string& PageURL;
  std::optional<TPageParts> Page;
};

// ExtractALink, ExtractFrameLink and ExtractAreaLink, appending to Links: the crawl takes the links
// over as they are made, without a list's copy of each.
void ExtractPreparedLinks(TLinkTag Tag, const std::u16string& CurURL, std::u16string_view Text,
                          std::vector<std::u16string>& Links);
// ExtractEmail.
void ExtractPreparedEmail(std::u16string_view Text, TStrings* EmailList);
// ExtractQQ, ExtractSkype and ExtractMSN.
void ExtractPreparedContacts(TMyHTML& Html, TContactKind Kind, std::u16string_view Text, TStrings* List);
