// shortlink-service: the short-link service that the window talks to.
#include <malloc.h>

#include <cstdlib>
#include <iostream>

#include "ProjectVersion.h"
#include "service/LinkService.h"
#include "service/ServiceLog.h"
#include "service/ServiceOptions.h"
#include "service/VisitCounter.h"
#include "service/http/HttpServer.h"
#include "service/storage/OpenLinkStore.h"

namespace {

// Memory that batches free stays in the heap while batches come (TIdleMemoryTrimmer gives it back
// once they stop): no trimming on free, and no mapping of its own for each buffer of a few
// megabytes. Two heaps are enough for a handful of threads.
void ConfigureHeap() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_ARENA_MAX, 2);
}

// How long the service has had no batch before the memory batches used goes back to the system:
// longer than a client that sends batch after batch leaves between them, also on a busy machine
// where several clients' batches take turns.
constexpr std::chrono::seconds BatchMemoryKept{10};

// How long the last write of the visits may take once the requests are drained: together with the
// drain time well below the time a service manager gives a stop (systemd: 90 s by default, often
// set to 30 s) before it kills the process.
constexpr std::chrono::seconds LastVisitsWait{3};

int Serve(TServiceOptions& Options) {
  // Listening first: a service that cannot listen makes or opens no database.
  THttpServer Server(Options.Listen, Options.Limits);
  const std::unique_ptr<TLinkStore> OpenedStore = OpenLinkStore(Options.DbPath);
  TLinkStore& Store = *OpenedStore;

  TServiceSettings& Settings = Options.Settings;
  // Bound first, so that with port 0 the default public address carries the real port.
  const std::string ListenUrl = HttpUrlOf(Server.LocalEndpoint());
  Settings.PublicUrl = Options.PublicUrl.empty() ? ListenUrl : Options.PublicUrl;
  Settings.Listen = {Server.LocalEndpoint()};

  TVisitCounter Visits(Store);
  TLinkService Service(Store, Visits, Settings);
  Service.Metrics().SetConnectionGauge([&Server] { return Server.OpenConnections(); });
  const TIdleMemoryTrimmer Trimmer([&Service] { return Service.Batches(); }, [] { malloc_trim(0); }, BatchMemoryKept);
  // A closed terminal (SIGHUP) does not stop the service: it has nothing to reload, and says so.
  Server.StopOnSignals([&Visits] {
    TLogLine() << "shortlink-service: hang-up signal: still serving; visits are being written";
    Visits.FlushSoon();
  });
  TLogLine() << "shortlink-service " << ProjectVersion << ": listening on " << ListenUrl << ", short links "
             << Settings.PublicUrl << "/CODE, database " << LinkStoreDisplayName(Options.DbPath) << " (" << Store.CountLinks()
             << " links), up to " << Server.MaxConnections() << " connections";
  const bool WorkersDone = Server.Run(Service);
  const int64_t Unwritten = Visits.FinishWithin(LastVisitsWait);
  if (WorkersDone && Unwritten == 0) return 0;
  // A store that does not answer: the threads that wait on it are left behind (they hold no
  // answered work: a batch is answered only once it is committed), and so are the destructors,
  // which would wait for them.
  TLogLine() << "shortlink-service: stopped uncleanly: " << Unwritten << " visits could not be written"
             << (WorkersDone ? "" : "; requests still waiting on the store were left unanswered");
  std::_Exit(1);
}

// An operator's command on the store that --db names (the service may be serving it meanwhile).
int RunCommand(const TServiceOptions& Options) {
  const std::unique_ptr<TLinkStore> Store = OpenLinkStore(Options.DbPath);
  return Options.Command(*Store, std::cout, std::cerr);
}

}  // namespace

int main(int Argc, char** Argv) {
  TServiceOptions Options;
  if (const int Exit = ParseServiceOptions(Argc, Argv, Options); Exit >= 0) return Exit;
  ConfigureHeap();
  try {
    if (Options.Command) return RunCommand(Options);
    const int Exit = Serve(Options);
    TLogLine() << "shortlink-service: stopped";
    return Exit;
  } catch (const std::exception& Error) {
    TLogLine() << "shortlink-service: " << Error.what();
    return 1;
  }
}
