#include "service/AdminCommands.h"

#include <memory>
#include <ostream>

#include "service/ApiKeys.h"
#include "service/LinkViews.h"

namespace {

constexpr size_t MaxReasonBytes = 500;

constexpr const char* AdminExitCodes =
    "Exit codes: 0 done, 1 failed (no such link or key, a name taken, the database), 2 for a wrong command line.";

// The reason of a disabled link is shown on its pages: one line of text, no control characters.
bool IsReasonText(std::string_view Reason) {
  if (Reason.size() > MaxReasonBytes) return false;
  for (const char C : Reason)
    if (static_cast<unsigned char>(C) < 0x20 || C == 0x7F) return false;
  return true;
}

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

void WriteLinks(std::ostream& Out, const std::vector<TStoredLink>& Links, std::string_view Format) {
  if (Format == "csv") {
    Out << "code,state,created,visits,url,reason\r\n";
    for (const TStoredLink& Link : Links)
      Out << CsvField(Link.Code) << ',' << LinkState(Link) << ',' << IsoUtcTime(Link.CreatedAt) << ',' << Link.Visits
          << ',' << CsvField(Link.Address) << ',' << CsvField(Link.DisabledReason) << "\r\n";
  } else if (Format == "jsonl") {
    for (const TStoredLink& Link : Links) Out << JsonText(LinkJson(Link, Link.Visits)) << '\n';
  } else {
    for (const TStoredLink& Link : Links)
      Out << Link.Code << '\t' << LinkState(Link) << '\t' << IsoUtcTime(Link.CreatedAt) << '\t' << Link.Visits
          << '\t' << Link.Address << '\n';
  }
}

void WriteLink(std::ostream& Out, const TStoredLink& Link) {
  Out << "code: " << Link.Code << "\naddress: " << Link.Address << "\ncreated: " << IsoUtcTime(Link.CreatedAt)
      << "\nvisits: " << Link.Visits << "\nstate: " << LinkState(Link) << '\n';
  if (Link.Disabled()) Out << "disabled: " << IsoUtcTime(Link.DisabledAt) << "\nreason: " << Link.DisabledReason << '\n';
}

void AddLinkCommands(const TCommand& Program, TAdminCommand& Chosen) {
  const TCommand Links = Program.Subcommand("links", "Stop, restart, list and show short links");
  Links.App().require_subcommand(1);
  Links.App().footer("Example:\n  shortlink-service links disable Ab3dE9x --reason 'reported as phishing' --db /var/lib/shortlink/links.db\n"
                     "  shortlink-service links list --search example.com --format csv\n\n" + std::string(AdminExitCodes));
  struct TArgs {
    std::string Code, Reason, Search, Format = "text";
    size_t Limit = 100;
  };
  auto Args = std::make_shared<TArgs>();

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
      WriteLinks(Out, Store.ListLinks(Args->Search, Args->Limit == 0 ? SIZE_MAX : Args->Limit), Args->Format);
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
      WriteLink(Out, *Link);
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

void AddAdminCommands(const TCommand& Program, TAdminCommand& Chosen) {
  // --db (and the other options of the service) may also come after the command: the parser lets the
  // program's options through to its commands.
  AddLinkCommands(Program, Chosen);
  AddKeyCommands(Program, Chosen);
}
