// A stream-client page download prepared for the harvesters in one go: the crawler fetches each page
// this way and hands the prepared text to every harvester. Internal to src/web.
#pragma once

#include <string>

#include "platform/Classes.h"

class TMyHTML;
class THttpCli;

// GetWebCode(Url, CurRefere, "", nullptr, false, "") on Html's stream client, with its answer
// prepared for the harvesters (PrepareHarvestText) into Text; Url is trimmed already. A UTF-8 page is
// prepared straight from its decoding, without its CR LF lines being built first. Response and Scratch
// are the caller's buffers for the received body and the decoding, reused from page to page; Scratch
// holds the text as decoded afterwards (see DecodeResponseBodyForHarvest). A failed download leaves
// Text empty.
void FetchHarvestText(TMyHTML& Html, THttpCli& Client, const std::u16string& Url, const std::u16string& CurRefere,
                      std::u16string& Text, TMemoryStream& Response, std::u16string& Scratch);
