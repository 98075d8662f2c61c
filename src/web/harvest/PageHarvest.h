// The harvesters of a page's text as TMyHTML's Extract members offer them, adding to List, which may be
// absent. The link harvesters prepare the text (PrepareHarvestText) in Scratch, a buffer that the
// caller lends from call to call; the contact harvesters read it as it is (FindContacts). Internal to
// src/web.
#pragma once

#include <string>

#include "platform/Classes.h"
#include "web/harvest/PreparedHarvest.h"

// ExtractALink, ExtractFrameLink and ExtractAreaLink, by Tag.
void ExtractLinks(TLinkTag Tag, const std::u16string& CurURL, const std::u16string& WebCodeText, std::u16string& Scratch,
                  TStrings* ALinkList);
// The same for a page that has no address (a file): absolute links as ExtractLinks gives them, relative
// ones kept as written (trimmed, character references decoded), where ExtractLinks would make
// addresses of them that nothing gives.
//   <a href="../contents.html"> -> "../contents.html"    <a href="http://h/p"> -> "http://h/p"
void ExtractWrittenLinks(TLinkTag Tag, const std::u16string& WebCodeText, std::u16string& Scratch, TStrings* ALinkList);
// ExtractQQ, ExtractSkype and ExtractMSN, by Kind.
void ExtractContacts(TContactKind Kind, const std::u16string& WebCodeText, TStrings* List);
// ExtractEmail is ExtractPreparedEmail: it reads the text as it is.
