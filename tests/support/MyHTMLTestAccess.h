// Reaches the private parts of TMyHTML for tests (the class names this one its friend).
#pragma once

#include "web/HttpCli.h"
#include "web/MyHTMLUnit.h"

class TMyHTMLTestAccess {
public:
  static const TStringList& DomainType(const TMyHTML& MyHTML) { return MyHTML.DomainType; }
  static int32_t StartTime(const TMyHTML& MyHTML) { return MyHTML.StartTime; }
  static int32_t Timeout(const TMyHTML& MyHTML) { return MyHTML.Timeout; }
  static THttpCli& HttpCli(TMyHTML& MyHTML) { return *MyHTML.nHttpCli; }
  static TMemo* MsgBox(const TMyHTML& MyHTML) { return MyHTML.MsgBox; }
  static std::u16string SplitAndJoin(TMyHTML& MyHTML, const std::u16string& Text, const std::u16string& Separator,
                                     const std::u16string& Joiner) {
    return MyHTML.SplitAndJoin(Text, Separator, Joiner);
  }
};
