// Reaches the private parts of TMyHTML from tests and benchmarks (TMyHTML befriends this class).
// Add a member here only when a suite needs it.
#pragma once

#include <string>

#include "web/http/HttpCli.h"
#include "web/MyHTMLUnit.h"

// Friendship does not extend to the classes that TEST generates, so suites go through these static
// forwarders, which add no logic of their own.
class TMyHTMLTestAccess {
public:
  // A reference into Html, not a copy: it must not be used after Html is gone.
  static const TStringList& DomainType(const TMyHTML& Html) { return Html.DomainType; }
  // The tick count comes back signed, as it is stored; cast it to uint32_t before comparing it
  // with GetTickCount().
  static int32_t StartTime(const TMyHTML& Html) { return Html.Budget.StartTime; }
  static int32_t Timeout(const TMyHTML& Html) { return Html.Budget.Timeout; }
  // Dereferences nHttpCli, so the client must exist; changes made through the result act on the
  // object's own client.
  static THttpCli& HttpCli(TMyHTML& Html) { return *Html.nHttpCli; }
  static TMemo* MsgBox(const TMyHTML& Html) { return Html.MsgBox; }
  static std::u16string SplitAndJoin(TMyHTML& Html, const std::u16string& Text, const std::u16string& Separator,
                                     const std::u16string& Joiner) {
    return Html.SplitAndJoin(Text, Separator, Joiner);
  }
  static std::u16string GetEmailLeftPart(TMyHTML& Html, const std::u16string& Piece) {
    return Html.GetEmailLeftPart(Piece);
  }
  static std::u16string GetEmailRightPart(TMyHTML& Html, const std::u16string& Piece) {
    return Html.GetEmailRightPart(Piece);
  }
  static bool CheckMailtoLink(TMyHTML& Html, const std::u16string& Link, TStrings* List) {
    return Html.CheckMailtoLink(Link, List);
  }
  static bool CheckQQLink(TMyHTML& Html, const std::u16string& Link, TStrings* List) {
    return Html.CheckQQLink(Link, List);
  }
  static bool CheckSkypeLink(TMyHTML& Html, const std::u16string& Link, TStrings* List) {
    return Html.CheckSkypeLink(Link, List);
  }
};
