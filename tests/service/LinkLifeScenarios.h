// What the service keeps of a link's life, played the same way on either store: visits per UTC
// day, ends by time and by visits, listing over the JSON API, import and export.
#pragma once

#include <string>

#include "ServiceTestSupport.h"

// Two instances of Db, both started here with their clocks just before a UTC midnight, count
// visits of one link on either side of it: the visits API and `links show` give each day the sum of
// both instances, and the info page's chart has the two days' bars.
void DailyCountsAddUpAcrossMidnightAndInstances(const std::string& Db);

// Links that end by time and after a number of visits, made through First and visited through
// both: each instance answers 410 (此短网址已过期) in time, the API reports "expired", the limit is
// exact, `links expire` reaches both within a second, and ends never touch an address's plain link.
void EndsAreSeenByEveryInstance(const ServiceProcess& First, const ServiceProcess& Second, const std::string& Db);

// GET /api/v1/links pages through a known set (newest first, no link twice, none missed) while
// another client adds links, filters by state and search, and refuses wrong queries and clients
// without a key outside the creation ranges. Service must be started with --rate-limit 0.
void ListingPagesThroughAKnownSet(const ServiceProcess& Service, const std::string& Db);

// Source's links (made and visited here, while Service serves it) exported with `links list`
// (csv and jsonl) and imported into Target while a second service serves it: the same `links
// list`; a second run makes no twins; a file with conflicts and bad lines reports each; the CSV
// exports of the two other services are read.
void ImportGivesBackTheExport(const ServiceProcess& Service, const std::string& Source, const ServiceProcess& TargetService,
                              const std::string& Target);
