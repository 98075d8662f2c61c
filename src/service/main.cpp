// shortlink-service: the short-link service that the window talks to.
#include <sys/resource.h>

#include <filesystem>
#include <iostream>

#include "service/LinkService.h"
#include "service/ServiceOptions.h"
#include "service/VisitCounter.h"
#include "service/http/HttpServer.h"
#include "service/storage/sqlite/SqliteLinkStore.h"

namespace {

// Lets the service hold as many connections as the system allows one process.
void RaiseDescriptorLimit() {
  rlimit Limit{};
  if (getrlimit(RLIMIT_NOFILE, &Limit) == 0 && Limit.rlim_cur < Limit.rlim_max) {
    Limit.rlim_cur = Limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &Limit);
  }
}

int Serve(TServiceOptions& Options) {
  const std::filesystem::path DbPath(Options.DbPath);
  if (DbPath.has_parent_path()) std::filesystem::create_directories(DbPath.parent_path());
  TSqliteLinkStore Store(Options.DbPath);
  Store.CreateSchema();

  TServiceSettings& Settings = Options.Settings;
  THttpServer Server(Options.Listen, Options.Limits);
  // Bound first, so that with port 0 the default public address carries the real port.
  const std::string ListenUrl = HttpUrlOf(Server.LocalEndpoint());
  Settings.PublicUrl = Options.PublicUrl.empty() ? ListenUrl : Options.PublicUrl;

  TVisitCounter Visits(Store);
  TLinkService Service(Store, Visits, Settings);
  std::cerr << "shortlink-service " << SHORTLINK_VERSION << ": listening on " << ListenUrl << ", short links "
            << Settings.PublicUrl << "/CODE, database " << Options.DbPath << " (" << Store.CountLinks()
            << " links)" << std::endl;
  Server.Run(Service, true);
  return 0;  // the visit counter writes its last counts as it goes out of scope
}

}  // namespace

int main(int Argc, char** Argv) {
  TServiceOptions Options;
  if (const int Exit = ParseServiceOptions(Argc, Argv, Options); Exit >= 0) return Exit;
  RaiseDescriptorLimit();
  try {
    const int Exit = Serve(Options);
    std::cerr << "shortlink-service: stopped" << std::endl;
    return Exit;
  } catch (const std::exception& Error) {
    std::cerr << "shortlink-service: " << Error.what() << std::endl;
    return 1;
  }
}
