// Sites that the crawl tests serve from a ScriptedHttpServer.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Classes.h"
#include "support/ScriptedHttpServer.h"

using TCrawlSite = std::function<ScriptedReply(const RecordedRequest&)>;

// The referer that the crawl tests give every crawl.
inline const std::u16string CrawlReferer = u"http://referer.example/start.html";

// The entries of List, in UTF-8.
std::vector<std::string> Entries(const TStrings& List);
// The request targets that Site received, in the order they arrived.
std::vector<std::string> Targets(const ScriptedHttpServer& Site);

// A failed page: "HTTP/1.1 <Status> Failed" with a short body.
ScriptedReply Failure(int Status);

// The pages at the given paths, each answered with its markup; any other path fails with 404.
TCrawlSite StaticCrawlSite(std::vector<std::pair<std::string, std::string>> Pages);

// Pages that link to each other in branches, back to the start and to pages linked before, through
// frames and an image map too, with an e-mail address, a QQ number, an MSN and a Skype name.
TCrawlSite BranchingCrawlSite();

// Failing pages (a status of 500, an empty body, a missing page), relocations (/start to /index.html,
// /moved.html to /sub/target.html, /sub/x1.html to /sub/x2.html), same-site contact links between and
// after pages to crawl, contacts in the text, and links to other sites.
ScriptedReply MixedCrawlSite(const RecordedRequest& Request);

// Pages /p0.html to /p<Pages - 1>.html, each with six links chosen by a fixed sequence (the first to
// the next page), mailto and skype links, an e-mail address and a QQ number in its text; every page
// whose number leaves 5 divided by 37 fails with 503. Many pages link back to ones known already, so
// a depth-first walk resumes many levels and often finds nothing new.
TCrawlSite GeneratedCrawlSite(int Pages);
