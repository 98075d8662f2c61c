// The stream-client downloads of TMyHTML's GetWebCode on a long-lived THttpCli that the caller owns,
// within the toolkit's limits. Internal to src/web.
#pragma once

#include <string>

#include "platform/Classes.h"
#include "web/http/HttpLimits.h"

class THttpCli;

// Gives Client the limits of Limits that a stream-client download applies: the body size, the header
// block time and the whole download's time. Client keeps its own idle limit, which also bounds its
// connecting; Limits' connect and stall limits are those of the request-object downloads.
void ApplyDownloadLimits(THttpCli& Client, const THttpLimits& Limits);

// The text download: a GET of CurURL (trimmed), or a POST of CurPOST's ANSI bytes when it is not blank,
// its body decoded (DecodeResponseBody) and, with reHead, followed by CR LF and the reply's header
// lines, each with CR LF. A failed download resets Client and leaves the header lines out; the text is
// then what was decoded (the ANSI text of a body that is not valid UTF-8), else empty. A blank address
// asks nothing and answers the empty text.
std::u16string StreamClientText(const THttpLimits& Limits, THttpCli& Client, const std::u16string& CurURL,
                                const std::u16string& CurRefere, const std::u16string& CurPOST, bool reHead);
// The stream download: as the text download, with the body written into WebStream from its position
// on and WebStream rewound. False when the download failed (Client is reset; what was written stays),
// the address is blank or there is no stream.
bool StreamClientToStream(const THttpLimits& Limits, THttpCli& Client, const std::u16string& CurURL,
                          const std::u16string& CurRefere, const std::u16string& CurPOST, TStream* WebStream);

// Stops Client's running request, or resets an idle one. Any thread; never throws.
void ResetStreamClient(THttpCli& Client) noexcept;
