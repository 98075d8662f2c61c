// Link resolution for many links of one page. Internal to src/web.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// CorrectAHREF for the links of one page: the page address is taken apart once, when the first link
// that needs its parts comes, and the link value is read as a view. The resolver keeps a reference to
// PageURL.
class TLinkResolver {
public:
  explicit TLinkResolver(const std::u16string& PageURL);
  TLinkResolver(std::u16string&&) = delete;  // a temporary address would be gone before the first link
  // KeepOtherSchemes: a link of another scheme than http(s) comes back as written even with the page
  // check, for a crawl that harvests the contacts such links carry (it never fetches them).
  std::u16string Resolve(std::u16string_view CurAHREF, bool CheckPageURL, bool KeepOtherSchemes = false);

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
