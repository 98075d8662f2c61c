// The contact links that the crawl harvests and never fetches. Each answers whether Link (trimmed)
// is a link of its kind and, when List is given, adds the contact it carries (once: an entry the list
// holds already, in any letter case, is not added again).
#pragma once

#include <string>

#include "platform/Classes.h"

// A mailto link: "mailto" anywhere. Adds what follows it and its ":" when an "@" stands inside that
// (not first, not last), query included ("mailto:a@example.com?subject=Hi" adds
// "a@example.com?subject=Hi").
bool HarvestMailtoLink(const std::u16string& Link, TStrings* List);
// A QQ contact link: "tencent:" or the service's web domain anywhere, in any letter case. Adds the value
// of its "uin=" when that reads as a whole number other than zero, as written.
bool HarvestQQLink(const std::u16string& Link, TStrings* List);
// A Skype or callto link: "skype" (else "callto") anywhere. Adds what follows it and its ":", up to a
// "?", trimmed.
bool HarvestSkypeLink(const std::u16string& Link, TStrings* List);
