// The depth-first crawl of a site that TMyHTML::CrawlWebPage runs. Internal to src/web.
#pragma once

#include <cstdint>
#include <string>

#include "web/crawl/CrawlTargets.h"

struct TCrawlContext;

// CrawlWebPage's crawl with what the toolkit lends it (TMyHTML::CrawlContext), where its contract
// stands; nothing happens without a page list.
void CrawlSiteDepthFirst(const TCrawlContext& Context, const std::u16string& CurURL, const std::u16string& CurRefere,
                         const TCrawlTargets& Targets, int32_t CurLevel, int32_t MaxLevel);
