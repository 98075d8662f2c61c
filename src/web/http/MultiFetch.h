// Many stream-client GETs at once over libcurl's multi interface: a pool of transfers on one multi
// handle, whose connection cache keeps each connection for the next request to its host. Each request
// goes out as the model client's would (its headers in its order, "http" only, its relocation rule,
// idle time, header block time and body limit) and fails by the same rules. Runs on one thread;
// AbortAll may come from any.
//
//   TMultiFetch Fetch(Client, 8);
//   Fetch.Start(u"http://127.0.0.1:8080/a.html", u"", 1);
//   TFetchResult Done;
//   while (Fetch.Running() > 0)
//     if (Fetch.Next(Done, 100)) Use(Done.Tag, Done.Ok, Done.Location, Done.Body);
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"

class THttpCli;

// One request that ended.
struct TFetchResult {
  uint64_t Tag = 0;         // as given to Start
  bool Ok = false;          // false: failed as THttpCli::Get throws (Error says why)
  std::u16string Location;  // the address the body finally came from
  int StatusCode = 0;       // of the final reply; 0 when none came
  std::string ContentType;  // the final reply's Content-Type value; "" when it has none
  std::string Error;
  TMemoryStream Body;       // the final reply's body as received
};

class TMultiFetch {
public:
  // At most Slots requests at once (1 or more); the settings are Model's at this moment.
  TMultiFetch(const THttpCli& Model, size_t Slots);
  ~TMultiFetch();
  TMultiFetch(const TMultiFetch&) = delete;
  TMultiFetch& operator=(const TMultiFetch&) = delete;

  size_t Slots() const;
  // Requests started and not yet answered by Next.
  size_t Running() const { return Busy; }
  bool HasRoom() const { return Busy < Slots(); }

  // Starts a GET of Url with Referer (sent when not empty). Needs room. A request that cannot start
  // (an address that is no "http" address) fails: Next answers it.
  void Start(const std::u16string& Url, const std::u16string& Referer, uint64_t Tag);
  // Runs the requests until one has ended, for at most WaitMs: true with that request in Done. Done's
  // old body buffer goes to the next request, so that the buffers serve request after request; at most
  // Slots + 1 bodies are held at once.
  bool Next(TFetchResult& Done, int WaitMs);
  // Puts what was started on the wire now, without waiting: a caller that has work to do before its
  // next call of Next calls it first, so that the requests run meanwhile.
  void Send();
  // Every running request fails ("aborted"), at the next call of Next. Any thread.
  void AbortAll();
  // Makes the Next that waits now, or else the next call, come back at once (false when no request
  // has ended), for a caller that has other work arriving. Any thread.
  void Wake();

private:
  class TSlot;
  class TDriver;
  std::unique_ptr<TDriver> Driver;
  size_t Busy = 0;
};
