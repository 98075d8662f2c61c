/*
 * Turns the command line of the service into a filled TServiceOptions and supplies the address and
 * path helpers for its defaults. ParseServiceOptions builds the parser, lets
 * DefineServiceCommandLine put the defaults into Options and bind each option to its field, and
 * then parses. Some help texts print a default straight from Options, so the defaults must stand
 * there before the options are defined. Values with a syntax of their own go through small
 * callbacks that write into Options and report a refusal to the parser as false.
 */
#include "service/ServiceOptions.h"

#include <cstdlib>
#include <stdexcept>

#include "ProjectVersion.h"
#include "service/LinkViews.h"


namespace asio = boost::asio;

asio::ip::tcp::endpoint ParseListenAddress(const std::string& Text) {
  // The last colon splits host from port, because an IPv6 host has colons of its own: "[::1]:8517"
  // gives "[::1]" and "8517".
  const size_t Colon = Text.rfind(':');
  // A missing colon and an empty port are both refused here, so Port below has at least one
  // character.
  if (Colon == std::string::npos || Colon + 1 == Text.size())
    throw std::invalid_argument("--listen wants HOST:PORT, not " + Text);
  std::string Host = Text.substr(0, Colon);
  const std::string Port = Text.substr(Colon + 1);
  // make_address wants an IPv6 address without its brackets. The size check keeps a lone "[" or an
  // empty host from being cut.
  if (Host.size() >= 2 && Host.front() == '[' && Host.back() == ']') Host = Host.substr(1, Host.size() - 2);
  boost::system::error_code Error;
  // Names such as "localhost" are refused, since make_address reads numeric addresses and resolves
  // nothing.
  const asio::ip::address Address = asio::ip::make_address(Host, Error);
  if (Error) throw std::invalid_argument("--listen wants a numeric host address, not " + Host);
  // The order matters: at most five characters, all of them digits, means that std::stoul can
  // neither throw nor overflow. "99999" passes the first two tests and fails the third; "+80"
  // fails the second, though std::stoul would take it.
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
  // A variable that is set but empty counts as unset; otherwise the path would begin at the root
  // directory.
  if (DataHome && *DataHome) {
    Base = DataHome;
  } else {
    const char* Home = std::getenv("HOME");
    // Without a usable HOME the path is relative to the working directory:
    // "./.local/share/shortlink/links.db".
    Base = std::string(Home && *Home ? Home : ".") + "/.local/share";
  }
  return Base + "/shortlink/links.db";
}

// The callbacks defined here hold references to Options, so Options must outlive the parsing.
void DefineServiceCommandLine(TCommandLineParser& Parser, TServiceOptions& Options) {
  const TCommand Program = Parser.Root();
  // The exit codes and the 3 s are plain text; a change to how the program stops must be repeated
  // here.
  Program.App().footer(
      "SIGTERM and SIGINT stop it after answering the requests in flight (--drain-ms); SIGHUP does not stop it, "
      "it writes its visits. Exit codes: 0 after a clean stop (SIGTERM, SIGINT), 1 when it cannot start or its "
      "stop could not finish (a store that did not answer within --drain-ms and 3 s more for the visits), 2 for a "
      "wrong command line.");
  // The help of --listen spells this default out by hand, so the two must change together.
  Options.Listen = ParseListenAddress("127.0.0.1:8517");
  Options.DbPath = DefaultDbPath();

  // A value that a parser of its own reads: what it refuses (std::invalid_argument) is refused here.
  const auto Parsed = [](auto Parse) {
    // The returned check holds its own copy of Parse and so can run after this function has ended.
    // It turns std::invalid_argument alone into a refusal; other exceptions pass through to the
    // caller of the parser.
    return [Parse](const std::string& Text) {
      try {
        Parse(Text);
        return true;
      } catch (const std::invalid_argument&) {
        return false;
      }
    };
  };
  // ParseListenAddress throws before the assignment, so a refused value leaves the earlier Listen
  // in place.
  Program.Value("--listen", "HOST:PORT", "a numeric HOST:PORT or [IPv6]:PORT, the port from 0 to 65535",
                "Address and port to serve on, HOST:PORT or [IPv6]:PORT (port 0: any free port; default 127.0.0.1:8517)",
                TValueKind::Text, Parsed([&Options](const std::string& Text) { Options.Listen = ParseListenAddress(Text); }));
  Program.Text("--public-url", Options.PublicUrl, "URL",
               "Scheme and host that short links begin with (default: http:// and the listen address)", TValueKind::Url);
  Program.Text("--db", Options.DbPath, "FILE|postgresql://...",
               "SQLite database file (folders are made as needed; default $XDG_DATA_HOME/shortlink/links.db, "
               "~/.local/share without XDG_DATA_HOME), or a PostgreSQL database that several instances share: "
               "postgresql://USER@HOST:PORT/DB (any libpq URI)",
               TValueKind::File);
  // The default is read from Options while the help text is built, before any argument is parsed,
  // so the help shows the built-in version and not one given on the command line.
  Program.Text("--client-version", Options.Settings.ClientVersion, "VERSION",
               "Current version of the window program, shown by /tj.html (default " +
                   Options.Settings.ClientVersion + ")");
  // Browsers may cache a 301 and skip the service on later visits, which then go uncounted; a 302
  // is not cached by default.
  Program.Choice("--redirect", Options.Settings.RedirectStatus,
                 {{"302", http::status::found}, {"301", http::status::moved_permanently}},
                 "Status of redirects: 302 (every visit reaches the service; the default) or 301");
  // The default named in the help is typed in, unlike those printed from Options; it must follow a
  // change of the field's initial value.
  Program.Decimal("--rate-limit", Options.Settings.CreationsPerMinute, 0,
                  "Batches that one client address may create per minute (0: no limit; default 120)");
  // At about 300 bytes each, 100000 links take some 30 MB.
  Program.Whole("--cached-links", Options.Settings.CachedLinks, 0, MaxWhole<size_t>,
                "Links that redirects keep in memory, about 300 bytes each (0: every redirect asks the database; "
                "default 100000)");
  Program.Value("--create-from", "RANGES", "address ranges in CIDR notation, comma-separated",
                "Address ranges (CIDR, comma-separated) that may create links; others get 403 (default " +
                    std::string(DefaultCreateFrom) + ")",
                TValueKind::Text, Parsed([&Options](const std::string& Text) {
                  // The ranges replace the former ones as a whole, and only once the full list has
                  // been parsed.
                  Options.Settings.CreateFrom = TNetworkRanges::Parse(Text);
                }));
  Program.Value("--trust-proxy", "CIDRS", "address ranges in CIDR notation, comma-separated",
                "Address ranges (CIDR, comma-separated) of the proxies in front of the service: from them the "
                "client named by X-Forwarded-For counts for --create-from and the limits (default: none, the "
                "peer's address counts)",
                TValueKind::Text, Parsed([&Options](const std::string& Text) {
                  Options.Settings.TrustProxy = TNetworkRanges::Parse(Text);
                }));
  Program.Flag("--open-monitoring", Options.Settings.OpenMonitoring,
               "Let every client read /healthz and /metrics (default: the --create-from ranges and API keys)");
  // This limit and --rate-limit count different things: one batch of 500 addresses is 1 there and
  // 500 here.
  Program.Decimal("--addresses-per-minute", Options.Settings.AddressesPerMinute, 0,
                  "Addresses that one client address may submit per minute, over all its batches (0: no limit; "
                  "default 200000)");
  Program.TextList("--allow-host", Options.Settings.ExtraHosts, "NAMES",
                   "Further host names of the service (NAME or NAME:PORT, comma-separated), e.g. behind a proxy: "
                   "requests for other hosts get 421, and addresses there get no short link",
                   TValueKind::Text, ',');
  // The bounds are written twice, here for the description and below for the parsing, and must
  // agree.
  Program.Value("--body-memory", "MIB", WholeNumberTakes(1, 1 << 20),
                "MiB that request bodies may take together; beyond it new uploads get 503 until others are done "
                "(default " + std::to_string(Options.Limits.MaxBodyMemory >> 20) + ")",
                TValueKind::Number, [&Options](const std::string& Text) {
                  const std::optional<int64_t> MiB = ParseWhole(Text, 1, 1 << 20);
                  // Shifting by 20 turns MiB into bytes: 64 becomes 67108864. The upper bound of
                  // 1048576 MiB gives 2^40 bytes, which needs a 64-bit size_t.
                  if (MiB) Options.Limits.MaxBodyMemory = static_cast<size_t>(*MiB) << 20;
                  return MiB.has_value();
                });
  // The least value is 1: with 0, AdmitConnection would find every client at its cap with no idle
  // connection to close, and would refuse it.
  Program.Whole("--connections-per-client", Options.Limits.MaxConnectionsPerClient, 1, MaxWhole<size_t>,
                "Open connections that one client address may hold; beyond it a new one replaces the client's "
                "longest idle one (default " + std::to_string(Options.Limits.MaxConnectionsPerClient) + ")");
  Program.Duration("--read-deadline-ms", Options.Settings.ReadDeadline,
                   "Milliseconds a page, a count or a key look-up may wait for the database; then 503 with "
                   "Retry-After (default " + std::to_string(Options.Settings.ReadDeadline.count()) + ")");
  Program.Duration("--write-deadline-ms", Options.Settings.WriteDeadline,
                   "Milliseconds a batch may wait for the database to store it; then 503 with Retry-After (default " +
                       std::to_string(Options.Settings.WriteDeadline.count()) + ")");
  // This is an upper bound: AwaitDrained looks again every 20 ms and stops the loops as soon as no
  // connection is open and no work runs.
  Program.Duration("--drain-ms", Options.Limits.DrainTimeout,
                   "Milliseconds that requests being handled have to be answered after SIGTERM or SIGINT (default " +
                       std::to_string(Options.Limits.DrainTimeout.count()) + ")");
  // For tests: shorter time-outs than a real service wants.
  Program.Duration("--head-timeout-ms", Options.Limits.HeadTimeout, "")->group("");
  // The shortest time-out also sets how often connections are swept: a quarter of it, held between
  // 10 and 250 ms. If 200 ms is the shortest, the sweep runs every 50 ms.
  Program.Duration("--idle-timeout-ms", Options.Limits.IdleTimeout, "")->group("");
  // For tests: the service's clock starts at this time and runs on from it.
  Program.Value("--clock-start", "TIME", "a time like 2027-01-01T23:59:58Z", "", TValueKind::Text,
                [&Options](const std::string& Text) {
                  // What is kept is the distance from the real clock at the moment of parsing, in
                  // milliseconds: a start one hour ahead gives 3600000. A text that is no time
                  // leaves the offset alone and is refused.
                  const std::optional<int64_t> Start = ParseIsoTime(Text);
                  if (Start)
                    Options.Settings.ClockOffset = std::chrono::seconds(*Start) -
                                                   std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::system_clock::now().time_since_epoch());
                  return Start.has_value();
                })
      ->group("");
  AddAdminCommands(Program, Options.Command, Options.PublicUrl, Options.Settings);
  // The paths and the listen address are repeated here as text and must be kept in step with
  // DefaultDbPath and the default of --listen.
  Parser.AddManSection("Files",
                       "/etc/default/shortlink-service\n"
                       "  Settings of the system service installed by the package: LISTEN (where it listens,\n"
                       "  127.0.0.1:8517 by default) and OPTIONS (further options, for instance --public-url and\n"
                       "  --create-from). After a change: systemctl restart shortlink-service.\n"
                       "\n"
                       "/var/lib/shortlink/links.db\n"
                       "  The system service's database (a user made for each run owns it).\n"
                       "\n"
                       "$XDG_DATA_HOME/shortlink/links.db\n"
                       "  The database of a service started by a user without --db (~/.local/share when\n"
                       "  XDG_DATA_HOME is unset).");
  Parser.SeeAlso({"shortlink-batch", "webtk", "systemd.exec(5)"});
}

int ParseServiceOptions(int Argc, char** Argv, TServiceOptions& Options) {
  TCommandLineParser Parser("shortlink-service", "shortlink-service: the short-link service (bulk API, redirects, home page)",
                            std::string("shortlink-service ") + ProjectVersion);
  DefineServiceCommandLine(Parser, Options);
  // A result of 0 or more ends the program, and Options may then be only partly filled. Otherwise
  // all slashes at the end of PublicUrl are cut, so that a path can be appended with its own
  // slash; the test for empty keeps back() valid.
  if (const int Exit = Parser.Parse(Argc, Argv); Exit >= 0) return Exit;
  while (!Options.PublicUrl.empty() && Options.PublicUrl.back() == '/') Options.PublicUrl.pop_back();
  return -1;
}
