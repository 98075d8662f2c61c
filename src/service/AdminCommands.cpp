#include "service/AdminCommands.h"

#include <algorithm>
#include <memory>
#include <ostream>

#include "service/ApiKeys.h"
#include "service/BatchRequest.h"
#include "service/LinkImport.h"
#include "service/LinkViews.h"
#include "service/ServiceClock.h"
#include "service/ServiceHosts.h"

namespace {

constexpr const char* AdminExitCodes =
    "Exit codes: 0 done, 1 failed (no such link or key, a name taken, the database), 2 for a wrong command line.";

// Links that `links list` reads from the store at a time: an export of millions is written page by
// page, never held whole.
constexpr size_t ListPage = 10000;
// Links that `links import` stores in one transaction.
constexpr size_t ImportBatch = 5000;
// Days of visits that `links show` prints, today the last.
constexpr int64_t ShownDays = 30;

// A CSV field (RFC 4180): quoted when it holds a comma, a quote or a line break.
std::string CsvField(std::string_view Text) {
  if (Text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(Text);
  std::string Out = "\"";
  for (const char C : Text) {
    // A quote inside the field is doubled, so 5" pipe is written as "5"" pipe".
    if (C == '"') Out += '"';
    Out += C;
  }
  return Out + "\"";
}

void WriteListHead(std::ostream& Out, std::string_view Format) {
  if (Format == "csv") Out << "code,state,created,visits,url,reason,expires,max_visits\r\n";
}

void WriteLinks(std::ostream& Out, const std::vector<TStoredLink>& Links, std::string_view Format, int64_t Now) {
  if (Format == "csv") {
    for (const TStoredLink& Link : Links)
      Out << CsvField(Link.Code) << ',' << LinkState(Link, Link.Visits, Now) << ',' << IsoUtcTime(Link.CreatedAt) << ','
          << Link.Visits << ',' << CsvField(Link.Address) << ',' << CsvField(Link.DisabledReason) << ','
          << (Link.ExpiresAt ? IsoUtcTime(Link.ExpiresAt) : "") << ','
          << (Link.MaxVisits ? std::to_string(Link.MaxVisits) : "") << "\r\n";
  } else if (Format == "jsonl") {
    for (const TStoredLink& Link : Links) Out << JsonText(LinkJson(Link, Link.Visits, Now)) << '\n';
  } else {
    for (const TStoredLink& Link : Links)
      Out << Link.Code << '\t' << LinkState(Link, Link.Visits, Now) << '\t' << IsoUtcTime(Link.CreatedAt) << '\t'
          << Link.Visits << '\t' << Link.Address << '\n';
  }
}

void WriteLink(std::ostream& Out, const TStoredLink& Link, int64_t Now, const std::vector<TDayVisits>& Days) {
  Out << "code: " << Link.Code << "\naddress: " << Link.Address << "\ncreated: " << IsoUtcTime(Link.CreatedAt)
      << "\nvisits: " << Link.Visits << "\nstate: " << LinkState(Link, Link.Visits, Now) << '\n';
  if (Link.Disabled()) Out << "disabled: " << IsoUtcTime(Link.DisabledAt) << "\nreason: " << Link.DisabledReason << '\n';
  if (Link.ExpiresAt) Out << "expires: " << IsoUtcTime(Link.ExpiresAt) << '\n';
  if (Link.MaxVisits) Out << "max visits: " << Link.MaxVisits << '\n';
  const int64_t Today = DayOf(Now);
  Out << "visits per day (UTC, last " << ShownDays << " days):\n";
  size_t Next = 0;
  for (int64_t Day = Today - ShownDays + 1; Day <= Today; ++Day) {
    int64_t Count = 0;
    for (; Next < Days.size() && Days[Next].Day <= Day; ++Next)
      if (Days[Next].Day == Day) Count += Days[Next].Visits;
    Out << "  " << DayText(Day) << ' ' << Count << '\n';
  }
}

// Imports File into Store batch by batch; each record that is not stored is told on Err, in the
// order of the file's lines.
int ImportLinks(TLinkStore& Store, const std::string& File, TImportFormat Format, const TServiceHosts& Hosts,
                int64_t Now, std::ostream& Out, std::ostream& Err) {
  TAddressAcceptance Acceptable(Hosts);
  std::optional<TLinkFileReader> Reader;
  try {
    Reader.emplace(File, Format, Now, [&](std::string_view Address) { return Acceptable(Address); });
  } catch (const std::runtime_error& Error) {
    Err << "shortlink-service: " << File << ": " << Error.what() << "\n";
    return 1;
  }
  size_t Imported = 0, Present = 0;
  std::vector<std::pair<size_t, std::string>> Problems;
  const auto Problem = [&](size_t Line, const std::string& Why) { Problems.emplace_back(Line, Why); };
  std::vector<TReadLink> Batch;
  std::vector<TStoredLink> Links;
  while (Reader->Next(Batch, ImportBatch, Problem)) {
    Links.clear();
    for (const TReadLink& Read : Batch) Links.push_back(Read.Link);
    const std::vector<TImportOutcome> Outcomes = Store.ImportLinks(Links);
    for (size_t I = 0; I < Batch.size(); ++I) {
      switch (Outcomes[I]) {
        case TImportOutcome::Imported: ++Imported; break;
        case TImportOutcome::Present: ++Present; break;
        case TImportOutcome::CodeTaken:
          Problem(Batch[I].Line, "the code " + Links[I].Code + " belongs to another address");
          break;
        case TImportOutcome::AddressTaken: Problem(Batch[I].Line, "the address has another code already"); break;
      }
    }
  }
  std::sort(Problems.begin(), Problems.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
  for (const auto& [Line, Why] : Problems) Err << File << ": line " << Line << ": " << Why << "; skipped\n";
  Out << "imported " << Imported << ", present already " << Present << ", skipped " << Problems.size() << "\n";
  return 0;
}

void AddLinkCommands(const TCommand& Program, TAdminCommand& Chosen, const std::string& PublicUrl,
                     const TServiceSettings& Settings) {
  const TCommand Links = Program.Subcommand("links", "Stop, restart, list and show short links");
  Links.App().require_subcommand(1);
  Links.App().footer("Example:\n  shortlink-service links disable Ab3dE9x --reason 'reported as phishing' --db /var/lib/shortlink/links.db\n"
                     "  shortlink-service links list --search example.com --format csv\n"
                     "  shortlink-service links expire spring-sale --at 2027-03-01T00:00:00Z\n"
                     "  shortlink-service links import old-service.csv\n\n" + std::string(AdminExitCodes));
  struct TArgs {
    TArgs(const std::string& APublicUrl, const TServiceSettings& ASettings) : PublicUrl(APublicUrl), Settings(ASettings) {}
    std::string Code, Reason, Search, Format = "text", File;
    size_t Limit = 100;
    std::optional<int64_t> ExpiresAt;
    int64_t MaxVisits = 0;
    bool Never = false;
    // Read when the command runs: the options are parsed by then.
    const std::string& PublicUrl;
    const TServiceSettings& Settings;
    int64_t Now() const { return TServiceClock(Settings.ClockOffset).Now(); }
  };
  auto Args = std::make_shared<TArgs>(PublicUrl, Settings);

  const TCommand Disable = Links.Subcommand("disable", "Stop a link: it answers 410 and its code is never reused");
  Disable.Text("CODE", Args->Code, "CODE", "Code or name of the link")->required();
  Disable.Value("--reason", "TEXT", "one line of at most 500 bytes", "Why, shown on the link's pages (one line)",
                TValueKind::Text, [Args](const std::string& Reason) {
                  Args->Reason = Reason;
                  return IsReasonText(Reason);
                });
  Disable.App().callback([&Chosen, Args] {
    Chosen = [Args](TLinkStore& Store, std::ostream& Out, std::ostream& Err) {
      if (!Store.SetDisabled(Args->Code, true, Args->Reason)) {
        Err << "shortlink-service: no link " << Args->Code << "\n";
        return 1;
      }
      Out << "disabled " << Args->Code << "\n";
      return 0;
    };
  });

  const TCommand Enable = Links.Subcommand("enable", "Let a disabled link redirect again");
  Enable.Text("CODE", Args->Code, "CODE", "Code or name of the link")->required();
  Enable.App().callback([&Chosen, Args] {
    Chosen = [Args](TLinkStore& Store, std::ostream& Out, std::ostream& Err) {
      if (!Store.SetDisabled(Args->Code, false, "")) {
        Err << "shortlink-service: no link " << Args->Code << "\n";
        return 1;
      }
      Out << "enabled " << Args->Code << "\n";
      return 0;
    };
  });

  const TCommand List = Links.Subcommand("list", "Links, newest first");
  List.Text("--search", Args->Search, "TEXT", "Only links whose address or code contains this text");
  List.Whole("--limit", Args->Limit, 0, MaxWhole<size_t>, "At most this many (0: all; default 100)");
  List.Choice("--format", Args->Format, {{"text", "text"}, {"csv", "csv"}, {"jsonl", "jsonl"}},
              "text (tab-separated; the default), csv or jsonl");
  List.App().callback([&Chosen, Args] {
    Chosen = [Args](TLinkStore& Store, std::ostream& Out, std::ostream&) {
      TLinkQuery Query;
      Query.Search = Args->Search;
      Query.Now = Args->Now();
      size_t Left = Args->Limit == 0 ? SIZE_MAX : Args->Limit;
      WriteListHead(Out, Args->Format);
      while (Left > 0) {
        Query.Limit = std::min(Left, ListPage);
        const TLinkPage Page = Store.ListLinks(Query);
        WriteLinks(Out, Page.Links, Args->Format, Query.Now);
        Left -= Page.Links.size();
        if (!Page.Next) break;
        Query.After = Page.Next;
      }
      return 0;
    };
  });

  const TCommand Show = Links.Subcommand("show", "Address, creation time, visits and state of one link");
  Show.Text("CODE", Args->Code, "CODE", "Code or name of the link")->required();
  Show.App().callback([&Chosen, Args] {
    Chosen = [Args](TLinkStore& Store, std::ostream& Out, std::ostream& Err) {
      const std::optional<TStoredLink> Link = Store.Find(Args->Code);
      if (!Link) {
        Err << "shortlink-service: no link " << Args->Code << "\n";
        return 1;
      }
      const int64_t Now = Args->Now();
      WriteLink(Out, *Link, Now, Store.VisitsByDay(Args->Code, DayOf(Now) - ShownDays + 1, DayOf(Now)));
      return 0;
    };
  });

  const TCommand Expire = Links.Subcommand("expire", "Give a link an end (a time, a number of visits), or take it away");
  Expire.Text("CODE", Args->Code, "CODE", "Code or name of the link")->required();
  CLI::Option* At = Expire.Value("--at", "TIME", "a time like 2027-03-01T00:00:00Z (or with +08:00 in place of Z)",
                                 "From this time on the link answers 410", TValueKind::Text,
                                 [Args](const std::string& Text) {
                                   Args->ExpiresAt = ParseIsoTime(Text);
                                   return Args->ExpiresAt.has_value();
                                 });
  CLI::Option* AfterVisits = Expire.Whole("--after-visits", Args->MaxVisits, 1, MaxWhole<int64_t>,
                                          "The link serves this many visits in all (those so far count), then answers 410");
  Expire.Flag("--never", Args->Never, "Take both ends away: the link serves for good")->excludes(At)->excludes(AfterVisits);
  Expire.App().callback([&Chosen, Args] {
    if (!Args->ExpiresAt && Args->MaxVisits == 0 && !Args->Never)
      throw CLI::ValidationError("links expire", "give --at TIME, --after-visits N or --never");
    Chosen = [Args](TLinkStore& Store, std::ostream& Out, std::ostream& Err) {
      TExpiryChange Change;
      if (Args->Never) Change = {0, 0};
      if (Args->ExpiresAt) Change.ExpiresAt = Args->ExpiresAt;
      if (Args->MaxVisits != 0) Change.MaxVisits = Args->MaxVisits;
      if (!Store.SetExpiry(Args->Code, Change)) {
        Err << "shortlink-service: no link " << Args->Code << "\n";
        return 1;
      }
      Out << (Args->Never ? "no end for " : "end set for ") << Args->Code << "\n";
      return 0;
    };
  });

  const TCommand Import = Links.Subcommand(
      "import", "Store the links of an export file: links list --format csv|jsonl, or a CSV export of Shlink or YOURLS");
  Import.Text("FILE", Args->File, "FILE", "The export file", TValueKind::File)->required();
  Import.Choice("--format", Args->Format, {{"csv", "csv"}, {"jsonl", "jsonl"}},
                "csv or jsonl (default: jsonl for a name ending in .jsonl, else csv)");
  Import.App().callback([&Chosen, Args] {
    Chosen = [Args](TLinkStore& Store, std::ostream& Out, std::ostream& Err) {
      const bool Jsonl = Args->Format == "jsonl" || (Args->Format == "text" && Args->File.ends_with(".jsonl"));
      const TServiceHosts Hosts(Args->PublicUrl.empty() ? "http://127.0.0.1" : Args->PublicUrl, {}, Args->Settings.ExtraHosts);
      return ImportLinks(Store, Args->File, Jsonl ? TImportFormat::Jsonl : TImportFormat::Csv, Hosts, Args->Now(), Out, Err);
    };
  });
}

void AddBackupCommand(const TCommand& Program, TAdminCommand& Chosen) {
  auto File = std::make_shared<std::string>();
  const TCommand Backup = Program.Subcommand("backup", "Copy a SQLite store, while instances serve it, into a new file");
  Backup.App().footer("Example:\n  shortlink-service backup /var/backups/links-$(date +%F).db --db /var/lib/shortlink/links.db\n"
                      "A PostgreSQL store is copied with pg_dump instead (see the README).\n\n" + std::string(AdminExitCodes));
  Backup.Text("FILE", *File, "FILE", "The copy to make (it must not exist)", TValueKind::File)->required();
  Backup.App().callback([&Chosen, File] {
    Chosen = [File](TLinkStore& Store, std::ostream& Out, std::ostream&) {
      Store.Backup(*File);
      Out << "copied to " << *File << "\n";
      return 0;
    };
  });
}

void AddKeyCommands(const TCommand& Program, TAdminCommand& Chosen) {
  const TCommand Keys = Program.Subcommand("keys", "API keys: programs that may create links from any address");
  Keys.App().require_subcommand(1);
  Keys.App().footer("Example:\n  shortlink-service keys create batch-uploader --db /var/lib/shortlink/links.db\n\n" +
                    std::string(AdminExitCodes));
  auto Name = std::make_shared<std::string>();

  const TCommand Create = Keys.Subcommand("create", "Make a key and print it (once: only its SHA-256 is kept)");
  Create.Value("NAME", "NAME", "1 to 64 of A-Z a-z 0-9 . _ -", "Name of the key", TValueKind::Text,
               [Name](const std::string& Text) {
                 *Name = Text;
                 return IsApiKeyName(Text);
               })
      ->required();
  Create.App().callback([&Chosen, Name] {
    Chosen = [Name](TLinkStore& Store, std::ostream& Out, std::ostream& Err) {
      const std::string Key = NewApiKey();
      if (!Store.AddApiKey(*Name, ApiKeyDigest(Key))) {
        Err << "shortlink-service: a key named " << *Name << " exists already\n";
        return 1;
      }
      Out << Key << "\n";
      return 0;
    };
  });

  Keys.Subcommand("list", "Names of the keys and when they were made").App().callback([&Chosen] {
    Chosen = [](TLinkStore& Store, std::ostream& Out, std::ostream&) {
      for (const TApiKeyInfo& Key : Store.ListApiKeys()) Out << Key.Name << '\t' << IsoUtcTime(Key.CreatedAt) << '\n';
      return 0;
    };
  });

  const TCommand Revoke = Keys.Subcommand("revoke", "Remove a key: requests with it get 401");
  Revoke.Text("NAME", *Name, "NAME", "Name of the key")->required();
  Revoke.App().callback([&Chosen, Name] {
    Chosen = [Name](TLinkStore& Store, std::ostream& Out, std::ostream& Err) {
      if (!Store.RevokeApiKey(*Name)) {
        Err << "shortlink-service: no key named " << *Name << "\n";
        return 1;
      }
      Out << "revoked " << *Name << "\n";
      return 0;
    };
  });
}

}  // namespace

void AddAdminCommands(const TCommand& Program, TAdminCommand& Chosen, const std::string& PublicUrl,
                      const TServiceSettings& Settings) {
  // --db (and the other options of the service) may also come after the command: the parser lets the
  // program's options through to its commands.
  AddLinkCommands(Program, Chosen, PublicUrl, Settings);
  AddKeyCommands(Program, Chosen);
  AddBackupCommand(Program, Chosen);
}
