// The harvesters' work over a text that is prepared already (PrepareHarvestText), for a caller that
// harvests one page many times: the crawler prepares each page once and hands the result to all of
// them, where the public members of TMyHTML would each check their text for line feeds again. The
// public members prepare their text and call these. Internal to src/web.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Classes.h"
#include "scan/HarvestText.h"

enum class TLinkTag { A, Frame, Area };
enum class TContactKind { QQ, Skype, MSN };

class THarvestLines;

// ExtractALink, ExtractFrameLink and ExtractAreaLink over the lines found in a prepared text (see
// THarvestLines), appending to Links: the crawl takes the links over as they are made, without a
// list's copy of each. A link of another scheme than http(s)
// ("mailto:", "skype:", "tencent://") comes as written instead of empty, for the crawl to harvest the
// contact it carries without ever recording or fetching it. Links grows to MaxLinks at most: the links
// past it are counted and dropped as they are made, so that no page can fill the memory with links.
// Answers how many were dropped.
size_t ExtractPreparedLinks(TLinkTag Tag, const std::u16string& CurURL, const THarvestLines& Lines,
                            std::vector<std::u16string>& Links, size_t MaxLinks = SIZE_MAX);
// ExtractEmail, over the text as decoded, not prepared: a line break separates words there, as a
// browser shows it, so no address takes characters from another line.
void ExtractPreparedEmail(std::u16string_view Text, TStrings* EmailList);
// The addresses that ExtractPreparedEmail adds when they are new to its list, each handed to Take in
// the order found, before any list is asked about it.
void FindPreparedEmails(std::u16string_view Text, const std::function<void(const std::u16string&)>& Take);
// The QQ numbers, MSN addresses and Skype names of a text as decoded, of the kinds asked for, in one
// walk: a line break separates words there, as for e-mail addresses (TLineBreaks::AreBlanks), so no
// contact takes characters from the next line. Take gets each contact as ExtractQQ, ExtractMSN and
// ExtractSkype would add it (each kind's in text order, kinds interleaved, repeats included).
void FindContacts(std::u16string_view Text, bool QQ, bool MSN, bool Skype,
                  const std::function<void(TContactKind, const std::u16string&)>& Take);

// What THarvestLines looks for on behalf of each link harvester: its keywords and marker
// (ForEachMarkerLine).
TMarkerRule LinkMarkerRule(TLinkTag Tag);
