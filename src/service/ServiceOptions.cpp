#include "service/ServiceOptions.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <stdexcept>

#include "ProjectVersion.h"
#include "service/LinkViews.h"


namespace asio = boost::asio;

asio::ip::tcp::endpoint ParseListenAddress(const std::string& Text) {
  const size_t Colon = Text.rfind(':');
  if (Colon == std::string::npos || Colon + 1 == Text.size())
    throw std::invalid_argument("--listen wants HOST:PORT, not " + Text);
  std::string Host = Text.substr(0, Colon);
  const std::string Port = Text.substr(Colon + 1);
  if (Host.size() >= 2 && Host.front() == '[' && Host.back() == ']') Host = Host.substr(1, Host.size() - 2);
  boost::system::error_code Error;
  const asio::ip::address Address = asio::ip::make_address(Host, Error);
  if (Error) throw std::invalid_argument("--listen wants a numeric host address, not " + Host);
  if (Port.size() > 5 || Port.find_first_not_of("0123456789") != std::string::npos || std::stoul(Port) > 65535)
    throw std::invalid_argument("--listen wants a port from 0 to 65535, not " + Port);
  return {Address, static_cast<unsigned short>(std::stoul(Port))};
}

std::string HttpUrlOf(const asio::ip::tcp::endpoint& Endpoint) {
  const std::string Host = Endpoint.address().to_string();
  return "http://" + (Endpoint.address().is_v6() ? "[" + Host + "]" : Host) + ":" + std::to_string(Endpoint.port());
}

std::string DefaultDbPath() {
  const char* DataHome = std::getenv("XDG_DATA_HOME");
  std::string Base;
  if (DataHome && *DataHome) {
    Base = DataHome;
  } else {
    const char* Home = std::getenv("HOME");
    Base = std::string(Home && *Home ? Home : ".") + "/.local/share";
  }
  return Base + "/shortlink/links.db";
}

int ParseServiceOptions(int Argc, char** Argv, TServiceOptions& Options) {
  CLI::App App{"shortlink-service: the short-link service (bulk API, redirects, home page)", "shortlink-service"};
  App.set_version_flag("--version", std::string("shortlink-service ") + ProjectVersion);
  App.footer("Exit codes: 0 after a clean stop (SIGTERM, SIGINT), 1 when it cannot start, 105-109 for a wrong command line.");

  std::string Listen = "127.0.0.1:8517";
  std::string CreateFrom(DefaultCreateFrom);
  size_t BodyMemoryMiB = Options.Limits.MaxBodyMemory >> 20;
  unsigned Redirect = 302;
  int64_t HeadTimeoutMs = Options.Limits.HeadTimeout.count(), IdleTimeoutMs = Options.Limits.IdleTimeout.count();
  Options.DbPath = DefaultDbPath();

  App.add_option("--listen", Listen, "Address and port to serve on, HOST:PORT or [IPv6]:PORT (port 0: any free port)")
      ->capture_default_str();
  App.add_option("--public-url", Options.PublicUrl,
                 "Scheme and host that short links begin with (default: http:// and the listen address)");
  App.add_option("--db", Options.DbPath,
                 "SQLite database file (folders are made as needed), or a PostgreSQL database that several "
                 "instances share: postgresql://USER@HOST:PORT/DB (any libpq URI)")->capture_default_str();
  App.add_option("--client-version", Options.Settings.ClientVersion,
                 "Current version of the window program, shown by /tj.html")
      ->capture_default_str();
  App.add_option("--redirect", Redirect, "Status of redirects: 302 (every visit reaches the service) or 301")
      ->check(CLI::IsMember({301u, 302u}))
      ->capture_default_str();
  App.add_option("--rate-limit", Options.Settings.CreationsPerMinute,
                 "Batches that one client address may create per minute (0: no limit)")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  App.add_option("--cached-links", Options.Settings.CachedLinks,
                 "Links that redirects keep in memory, about 300 bytes each (0: every redirect asks the database)")
      ->capture_default_str();
  App.add_option("--create-from", CreateFrom,
                 "Address ranges (CIDR, comma-separated) that may create links; others get 403")
      ->capture_default_str();
  App.add_flag("--open-monitoring", Options.Settings.OpenMonitoring,
               "Let every client read /healthz and /metrics (default: the --create-from ranges and API keys)");
  App.add_option("--addresses-per-minute", Options.Settings.AddressesPerMinute,
                 "Addresses that one client address may submit per minute, over all its batches (0: no limit)")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  App.add_option("--allow-host", Options.Settings.ExtraHosts,
                 "Further host names of the service (NAME or NAME:PORT, comma-separated), e.g. behind a proxy: "
                 "requests for other hosts get 421, and addresses there get no short link")
      ->delimiter(',');
  App.add_option("--body-memory", BodyMemoryMiB,
                 "MiB that request bodies may take together; beyond it new uploads get 503 until others are done")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  App.add_option("--connections-per-client", Options.Limits.MaxConnectionsPerClient,
                 "Open connections that one client address may hold; beyond it a new one replaces the client's longest idle one")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  // For tests: shorter time-outs than a real service wants.
  App.add_option("--head-timeout-ms", HeadTimeoutMs)->group("")->check(CLI::PositiveNumber);
  App.add_option("--idle-timeout-ms", IdleTimeoutMs)->group("")->check(CLI::PositiveNumber);
  std::string ClockStart;
  App.add_option("--clock-start", ClockStart)->group("")->check([](const std::string& Text) {
    return ParseIsoTime(Text) ? "" : "a time like 2027-01-01T23:59:58Z";
  });
  AddAdminCommands(App, Options.Command, Options.PublicUrl, Options.Settings);

  try {
    App.parse(Argc, Argv);
    Options.Listen = ParseListenAddress(Listen);
    Options.Settings.CreateFrom = TNetworkRanges::Parse(CreateFrom);
  } catch (const CLI::ParseError& Error) {
    return App.exit(Error);
  } catch (const std::invalid_argument& Error) {
    return App.exit(CLI::ValidationError(Error.what()));
  }
  Options.Settings.RedirectStatus = Redirect == 301 ? http::status::moved_permanently : http::status::found;
  // For tests: the service's clock starts at this time and runs on from it.
  if (!ClockStart.empty())
    Options.Settings.ClockOffset = std::chrono::seconds(*ParseIsoTime(ClockStart)) -
                                   std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch());
  Options.Limits.HeadTimeout = std::chrono::milliseconds(HeadTimeoutMs);
  Options.Limits.IdleTimeout = std::chrono::milliseconds(IdleTimeoutMs);
  Options.Limits.MaxBodyMemory = BodyMemoryMiB << 20;
  while (!Options.PublicUrl.empty() && Options.PublicUrl.back() == '/') Options.PublicUrl.pop_back();
  return -1;
}
