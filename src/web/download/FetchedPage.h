// A page download as the crawl's own leaves it (FetchPageAhead in web/download/HarvestFetch.h), for a
// page fetched ahead of the crawl on another client.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Classes.h"

// The body received, the reply's content type, the address it finally came from, its status and why
// it failed ("" when it did not).
struct TFetchedPage {
  TMemoryStream Body;
  std::string ContentType;
  std::u16string Location;
  int32_t Status = 0;
  std::string Failure;
  bool Completed = false;  // the download ended without an error, so its body is the page
};
