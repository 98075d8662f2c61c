// A stream-client page download prepared for the harvesters in one go: the crawler fetches each page
// this way and hands the prepared text to every harvester. Internal to src/web.
#pragma once

#include <string>

#include "web/download/BodyDecoding.h"

class THttpCli;
struct THttpLimits;
struct TFetchedPage;

// StreamClientText(Limits, Client, Url, CurRefere, "", false), with its answer decoded for the
// harvesters into Text and How (DecodeResponseBodyForHarvest); Url is trimmed already. The received
// body is given back before this returns. A failed download leaves Text empty.
void FetchHarvestText(const THttpLimits& Limits, THttpCli& Client, const std::u16string& Url, const std::u16string& CurRefere,
                      std::u16string& Text, THarvestPreparation& How);

// Gives Client the settings that the toolkit's stream client has from its start (HTTP/1.1 and its
// User-Agent), for a program's own client that fetches what the crawl would.
void ConfigureAsStreamClient(THttpCli& Client);

// The download of FetchHarvestText alone, for a page fetched ahead of the crawl on another client
// (TCrawlPrefetch): Client is set up as the toolkit's stream client (ConfigureAsStreamClient), Limits
// are the toolkit's, and Page takes what that client would have held afterwards.
void FetchPageAhead(const THttpLimits& Limits, THttpCli& Client, const std::u16string& Url, const std::u16string& CurRefere,
                    TFetchedPage& Page);
// The rest of FetchHarvestText for a page fetched ahead: Text and How as FetchHarvestText leaves them.
// The page's body is given back.
void PrepareFetchedPage(TFetchedPage& Page, std::u16string& Text, THarvestPreparation& How);
