/*
 * Registers the links and keys subcommands and turns the one on the command line into a function
 * to be run later. Parsing only fills shared argument holders and, through a callback, puts a
 * lambda into Chosen; the store is used when the caller runs that lambda with an open store and
 * two streams. The lambdas share ownership of their arguments, so they may outlive the registering
 * functions, while Chosen is held by reference and must live until parsing is over.
 */
#include "service/AdminCommands.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>

#include "service/ApiKeys.h"
#include "service/LinkViews.h"

namespace {

constexpr size_t MaxReasonBytes = 500;

// The reason of a disabled link is shown on its pages: one line of text, no control characters.
bool IsReasonText(std::string_view Reason) {
  // The limit counts bytes, not letters: in UTF-8, a reason made of two-byte letters may have 250
  // of them.
  if (Reason.size() > MaxReasonBytes) return false;
  // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed, compare
  // below 0x20 and be refused.
  for (const char C : Reason)
    if (static_cast<unsigned char>(C) < 0x20 || C == 0x7F) return false;
  return true;
}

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

void WriteLinks(std::ostream& Out, const std::vector<TStoredLink>& Links, std::string_view Format) {
  if (Format == "csv") {
    // The column names follow the order in which the rows below write their fields; change both
    // together.
    Out << "code,state,created,visits,url,reason\r\n";
    for (const TStoredLink& Link : Links)
      Out << CsvField(Link.Code) << ',' << LinkState(Link) << ',' << IsoUtcTime(Link.CreatedAt) << ',' << Link.Visits
          << ',' << CsvField(Link.Address) << ',' << CsvField(Link.DisabledReason) << "\r\n";
  } else if (Format == "jsonl") {
    for (const TStoredLink& Link : Links) Out << JsonText(LinkJson(Link, Link.Visits)) << '\n';
  } else {
    // The text form, reached by any name other than the two above; the check on --format lets only
    // "text" through to here. Unlike csv, it leaves out the reason.
    for (const TStoredLink& Link : Links)
      Out << Link.Code << '\t' << LinkState(Link) << '\t' << IsoUtcTime(Link.CreatedAt) << '\t' << Link.Visits
          << '\t' << Link.Address << '\n';
  }
}

void WriteLink(std::ostream& Out, const TStoredLink& Link) {
  Out << "code: " << Link.Code << "\naddress: " << Link.Address << "\ncreated: " << IsoUtcTime(Link.CreatedAt)
      << "\nvisits: " << Link.Visits << "\nstate: " << LinkState(Link) << '\n';
  // The time and the reason are printed only for a link that is disabled now.
  if (Link.Disabled()) Out << "disabled: " << IsoUtcTime(Link.DisabledAt) << "\nreason: " << Link.DisabledReason << '\n';
}

void AddLinkCommands(CLI::App& App, TAdminCommand& Chosen) {
  CLI::App* Links = App.add_subcommand("links", "Stop, restart, list and show short links");
  // Exactly one command must follow, so "links" alone is a parse error.
  Links->require_subcommand(1);
  struct TArgs {
    std::string Code, Reason, Search, Format = "text";
    size_t Limit = 100;
  };
  // The options write into this during parsing through plain references, and the chosen lambda
  // reads it after this function has returned; the shared pointers in the callbacks keep it alive
  // for both. One struct serves all four commands because only one of them can be chosen.
  auto Args = std::make_shared<TArgs>();

  CLI::App* Disable = Links->add_subcommand("disable", "Stop a link: it answers 410 and its code is never reused");
  Disable->add_option("CODE", Args->Code, "Code or name of the link")->required();
  // For a check, CLI11 takes an empty string as "valid" and any other as the error message.
  // Without --reason the check does not run and the reason stays empty.
  Disable->add_option("--reason", Args->Reason, "Why, shown on the link's pages (one line)")
      ->check([](const std::string& Reason) { return IsReasonText(Reason) ? "" : "one line of at most 500 bytes"; });
  Disable->callback([&Chosen, Args] {
    Chosen = [Args](TLinkStore& Store, std::ostream& Out, std::ostream& Err) {
      // The arguments are read here, when the command runs, not when the callback stores it. A
      // false answer is reported as an unknown code and becomes exit code 1.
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
  // The default string is captured from Args->Limit at this point, so the help shows 100.
  List->add_option("--limit", Args->Limit, "At most this many (0: all)")->capture_default_str();
  List->add_option("--format", Args->Format, "text (tab-separated), csv or jsonl")
      ->check(CLI::IsMember({"text", "csv", "jsonl"}))
      ->capture_default_str();
  List->callback([&Chosen, Args] {
    Chosen = [Args](TLinkStore& Store, std::ostream& Out, std::ostream&) {
      // A limit of 0 becomes the largest size_t, which no list can reach; any other number, such
      // as 25, is passed on as it is.
      WriteLinks(Out, Store.ListLinks(Args->Search, Args->Limit == 0 ? SIZE_MAX : Args->Limit), Args->Format);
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
      WriteLink(Out, *Link);
      return 0;
    };
  });
}

void AddKeyCommands(CLI::App& App, TAdminCommand& Chosen) {
  CLI::App* Keys = App.add_subcommand("keys", "API keys: programs that may create links from any address");
  Keys->require_subcommand(1);
  // Shared by create and revoke, of which one command line can choose only one.
  auto Name = std::make_shared<std::string>();
  // Used by create alone: revoke passes its name on unchecked and leaves the answer to the store.
  const auto NameCheck = [](const std::string& Text) {
    return IsApiKeyName(Text) ? "" : "1 to 64 of A-Z a-z 0-9 . _ -";
  };

  CLI::App* Create = Keys->add_subcommand("create", "Make a key and print it (once: only its SHA-256 is kept)");
  Create->add_option("NAME", *Name, "Name of the key")->required()->check(NameCheck);
  Create->callback([&Chosen, Name] {
    Chosen = [Name](TLinkStore& Store, std::ostream& Out, std::ostream& Err) {
      const std::string Key = NewApiKey();
      // The digest is stored before the key is printed, so a name already taken ends here and no
      // key is shown that the store does not know.
      if (!Store.AddApiKey(*Name, ApiKeyDigest(Key))) {
        Err << "shortlink-service: a key named " << *Name << " exists already\n";
        return 1;
      }
      Out << Key << "\n";
      return 0;
    };
  });

  // Takes no options, so the stored lambda captures nothing.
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

// Call this before App parses, since the callbacks that fill Chosen are registered here. A command
// line without either group leaves Chosen as it was, so a caller that passes it empty can tell
// that no command was given.
void AddAdminCommands(CLI::App& App, TAdminCommand& Chosen) {
  // --db (and the other options of the service) may also come after the command.
  App.fallthrough();
  AddLinkCommands(App, Chosen);
  AddKeyCommands(App, Chosen);
}
