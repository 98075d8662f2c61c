// A stream-client page download prepared for the harvesters in one go: the crawler fetches each page
// this way and hands the prepared text to every harvester. Internal to src/web.
#pragma once

#include <string>

#include "web/download/BodyDecoding.h"

class TMyHTML;
class THttpCli;

// GetWebCode(Url, CurRefere, "", nullptr, false, "") on Html's stream client, with its answer decoded
// for the harvesters into Text and How (DecodeResponseBodyForHarvest); Url is trimmed already. The
// received body is given back before this returns. A failed download leaves Text empty.
void FetchHarvestText(TMyHTML& Html, THttpCli& Client, const std::u16string& Url, const std::u16string& CurRefere,
                      std::u16string& Text, THarvestPreparation& How);
