// The operator's commands, run on the store of --db while the service may be serving it:
//
//   links disable CODE [--reason TEXT]   the link answers 410 from now on; its code stays taken
//   links enable CODE
//   links list [--search TEXT] [--limit N] [--format text|csv|jsonl]
//   links show CODE                      and its visits of the last 30 days
//   links expire CODE --at TIME | --after-visits N | --never
//   links import FILE [--format csv|jsonl]   codes, states, times and visits kept; conflicts told
//   backup FILE                          an online copy of a SQLite store
//   keys create NAME                     prints the new key once; only its SHA-256 is stored
//   keys list
//   keys revoke NAME
#pragma once

#include <functional>
#include <iosfwd>

#include "commandline/CommandLineParser.h"
#include "service/LinkService.h"
#include "service/storage/LinkStore.h"

// What a chosen command does once the store is open: writes to Out (results) and Err (one line on
// failure) and gives the exit code (0 done, 1 failed: no such link or key, a name taken).
using TAdminCommand = std::function<int(TLinkStore& Store, std::ostream& Out, std::ostream& Err)>;

// Adds the subcommands to the program; the one on the command line is put into Chosen as it is parsed.
// PublicUrl and Settings.ExtraHosts (read when the command runs) tell which addresses reach the
// service, which an import refuses as the service refuses them; Settings.ClockOffset moves the
// commands' clock as the service's.
void AddAdminCommands(const TCommand& Program, TAdminCommand& Chosen, const std::string& PublicUrl,
                      const TServiceSettings& Settings);
