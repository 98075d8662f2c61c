#include "service/AdminCommands.h"

#include <CLI/CLI.hpp>

#include <fstream>
#include <memory>
#include <ostream>

#include "service/ApiKeys.h"
#include "service/BatchRequest.h"
#include "service/LinkImport.h"
#include "service/LinkViews.h"
#include "service/ServiceClock.h"
#include "service/ServiceHosts.h"

namespace {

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

// Imports File into Store batch by batch; each line that is not stored is told on Err.
int ImportLinks(TLinkStore& Store, const std::string& File, TImportFormat Format, const TServiceHosts& Hosts,
                int64_t Now, std::ostream& Out, std::ostream& Err) {
  std::ifstream In(File, std::ios::binary);
  if (!In) {
    Err << "shortlink-service: cannot open " << File << "\n";
    return 1;
  }
  TAddressAcceptance Acceptable(Hosts);
  TLinkFileReader Reader(In, Format, Now, [&](std::string_view Address) { return Acceptable(Address); });
  size_t Imported = 0, Present = 0, Skipped = 0;
  // What is skipped is told in the order of the file's lines.
  std::vector<std::pair<size_t, std::string>> Problems;
  const auto Problem = [&](size_t Line, const std::string& Why) { Problems.emplace_back(Line, Why); };
  const auto TellProblems = [&] {
    std::stable_sort(Problems.begin(), Problems.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    for (const auto& [Line, Why] : Problems) Err << File << ": line " << Line << ": " << Why << "; skipped\n";
    Skipped += Problems.size();
    Problems.clear();
  };
  std::vector<TReadLink> Batch;
  std::vector<TStoredLink> Links;
  try {
    while (Reader.Next(Batch, ImportBatch, Problem)) {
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
      TellProblems();
    }
    TellProblems();
  } catch (const std::runtime_error& Error) {
    if (dynamic_cast<const ELinkStoreError*>(&Error)) throw;
    TellProblems();
    Err << "shortlink-service: " << File << ": " << Error.what() << "\n";
    Out << "imported " << Imported << ", present already " << Present << ", skipped " << Skipped << "\n";
    return 1;
  }
  Out << "imported " << Imported << ", present already " << Present << ", skipped " << Skipped << "\n";
  return 0;
}

void AddLinkCommands(CLI::App& App, TAdminCommand& Chosen, const std::string& PublicUrl,
                     const TServiceSettings& Settings) {
  CLI::App* Links = App.add_subcommand("links", "Stop, restart, list and show short links");
  Links->require_subcommand(1);
  struct TArgs {
    TArgs(const std::string& APublicUrl, const TServiceSettings& ASettings) : PublicUrl(APublicUrl), Settings(ASettings) {}
    std::string Code, Reason, Search, Format = "text", ExpiresAt, File;
    size_t Limit = 100;
    int64_t MaxVisits = 0;
    bool Never = false;
    // Read when the command runs: the options are parsed by then.
    const std::string& PublicUrl;
    const TServiceSettings& Settings;
    int64_t Now() const { return TServiceClock(Settings.ClockOffset).Now(); }
  };
  auto Args = std::make_shared<TArgs>(PublicUrl, Settings);

  CLI::App* Disable = Links->add_subcommand("disable", "Stop a link: it answers 410 and its code is never reused");
  Disable->add_option("CODE", Args->Code, "Code or name of the link")->required();
  Disable->add_option("--reason", Args->Reason, "Why, shown on the link's pages (one line)")
      ->check([](const std::string& Reason) { return IsReasonText(Reason) ? "" : "one line of at most 500 bytes"; });
  Disable->callback([&Chosen, Args] {
    Chosen = [Args](TLinkStore& Store, std::ostream& Out, std::ostream& Err) {
      if (!Store.SetDisabled(Args->Code, true, Args->Reason)) {
        Err << "shortlink-service: no link " << Args->Code << "\n";
        return 1;
      }
      Out << "disabled " << Args->Code << "\n";
      return 0;
    };
  });

  CLI::App* Enable = Links->add_subcommand("enable", "Let a disabled link redirect again");
  Enable->add_option("CODE", Args->Code, "Code or name of the link")->required();
  Enable->callback([&Chosen, Args] {
    Chosen = [Args](TLinkStore& Store, std::ostream& Out, std::ostream& Err) {
      if (!Store.SetDisabled(Args->Code, false, "")) {
        Err << "shortlink-service: no link " << Args->Code << "\n";
        return 1;
      }
      Out << "enabled " << Args->Code << "\n";
      return 0;
    };
  });

  CLI::App* List = Links->add_subcommand("list", "Links, newest first");
  List->add_option("--search", Args->Search, "Only links whose address or code contains this text");
  List->add_option("--limit", Args->Limit, "At most this many (0: all)")->capture_default_str();
  List->add_option("--format", Args->Format, "text (tab-separated), csv or jsonl")
      ->check(CLI::IsMember({"text", "csv", "jsonl"}))
      ->capture_default_str();
  List->callback([&Chosen, Args] {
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

  CLI::App* Show = Links->add_subcommand("show", "Address, creation time, visits and state of one link");
  Show->add_option("CODE", Args->Code, "Code or name of the link")->required();
  Show->callback([&Chosen, Args] {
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

  CLI::App* Expire = Links->add_subcommand("expire", "Give a link an end (a time, a number of visits), or take it away");
  Expire->add_option("CODE", Args->Code, "Code or name of the link")->required();
  CLI::Option* At = Expire->add_option("--at", Args->ExpiresAt, "From this time on the link answers 410 (2027-03-01T00:00:00Z)")
                        ->check([](const std::string& Text) { return ParseIsoTime(Text) ? "" : "a time like 2027-03-01T00:00:00Z"; });
  CLI::Option* AfterVisits =
      Expire->add_option("--after-visits", Args->MaxVisits, "The link serves this many visits in all, then answers 410")
          ->check(CLI::PositiveNumber);
  Expire->add_flag("--never", Args->Never, "Remove both ends: the link serves for good")->excludes(At)->excludes(AfterVisits);
  Expire->callback([&Chosen, Args, Expire] {
    if (Args->ExpiresAt.empty() && Args->MaxVisits == 0 && !Args->Never)
      throw CLI::ValidationError("links expire", "give --at TIME, --after-visits N or --never");
    Chosen = [Args](TLinkStore& Store, std::ostream& Out, std::ostream& Err) {
      TExpiryChange Change;
      if (Args->Never) Change = {0, 0};
      if (!Args->ExpiresAt.empty()) Change.ExpiresAt = ParseIsoTime(Args->ExpiresAt);
      if (Args->MaxVisits != 0) Change.MaxVisits = Args->MaxVisits;
      if (!Store.SetExpiry(Args->Code, Change)) {
        Err << "shortlink-service: no link " << Args->Code << "\n";
        return 1;
      }
      Out << (Args->Never ? "no end for " : "end set for ") << Args->Code << "\n";
      return 0;
    };
  });

  CLI::App* Import = Links->add_subcommand(
      "import", "Store the links of an export file (links list --format csv|jsonl, or a CSV export of Shlink or YOURLS)");
  Import->add_option("FILE", Args->File, "The export file")->required();
  Import->add_option("--format", Args->Format, "csv or jsonl (default: jsonl for a name ending in .jsonl, else csv)")
      ->check(CLI::IsMember({"csv", "jsonl"}));
  Import->callback([&Chosen, Args] {
    Chosen = [Args](TLinkStore& Store, std::ostream& Out, std::ostream& Err) {
      const bool Jsonl = Args->Format == "jsonl" || (Args->Format == "text" && Args->File.ends_with(".jsonl"));
      const TServiceHosts Hosts(Args->PublicUrl.empty() ? "http://127.0.0.1" : Args->PublicUrl, {}, Args->Settings.ExtraHosts);
      return ImportLinks(Store, Args->File, Jsonl ? TImportFormat::Jsonl : TImportFormat::Csv, Hosts, Args->Now(), Out, Err);
    };
  });
}

void AddBackupCommand(CLI::App& App, TAdminCommand& Chosen) {
  auto File = std::make_shared<std::string>();
  CLI::App* Backup = App.add_subcommand("backup", "Copy a SQLite store, while instances serve it, into a new file");
  Backup->add_option("FILE", *File, "The copy to make (must not exist)")->required();
  Backup->callback([&Chosen, File] {
    Chosen = [File](TLinkStore& Store, std::ostream& Out, std::ostream&) {
      Store.Backup(*File);
      Out << "copied to " << *File << "\n";
      return 0;
    };
  });
}

void AddKeyCommands(CLI::App& App, TAdminCommand& Chosen) {
  CLI::App* Keys = App.add_subcommand("keys", "API keys: programs that may create links from any address");
  Keys->require_subcommand(1);
  auto Name = std::make_shared<std::string>();
  const auto NameCheck = [](const std::string& Text) {
    return IsApiKeyName(Text) ? "" : "1 to 64 of A-Z a-z 0-9 . _ -";
  };

  CLI::App* Create = Keys->add_subcommand("create", "Make a key and print it (once: only its SHA-256 is kept)");
  Create->add_option("NAME", *Name, "Name of the key")->required()->check(NameCheck);
  Create->callback([&Chosen, Name] {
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

  Keys->add_subcommand("list", "Names of the keys and when they were made")->callback([&Chosen] {
    Chosen = [](TLinkStore& Store, std::ostream& Out, std::ostream&) {
      for (const TApiKeyInfo& Key : Store.ListApiKeys()) Out << Key.Name << '\t' << IsoUtcTime(Key.CreatedAt) << '\n';
      return 0;
    };
  });

  CLI::App* Revoke = Keys->add_subcommand("revoke", "Remove a key: requests with it get 401");
  Revoke->add_option("NAME", *Name, "Name of the key")->required();
  Revoke->callback([&Chosen, Name] {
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

void AddAdminCommands(CLI::App& App, TAdminCommand& Chosen, const std::string& PublicUrl,
                      const TServiceSettings& Settings) {
  // --db (and the other options of the service) may also come after the command.
  App.fallthrough();
  AddLinkCommands(App, Chosen, PublicUrl, Settings);
  AddKeyCommands(App, Chosen);
  AddBackupCommand(App, Chosen);
}
