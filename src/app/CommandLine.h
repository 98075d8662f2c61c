// The window program's command line: --service URL overrides the compiled service root,
// --ca-certificate FILE adds authorities for an https:// service, --version and --help print and end.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

#include "commandline/CommandLineParser.h"

// The service root from an http:// or https:// address, scheme://host[:port] with at most a "/" after
// it, in the form the window joins paths to ("https://host[:port]", scheme and host in lower case and
// ASCII); nothing for anything else: another scheme, user info, a path, a query, a fragment, no host,
// port 0.
//   "http://127.0.0.1:8517/" -> "http://127.0.0.1:8517"    "ftp://x.cn", "http://x.cn/a" -> nothing
std::optional<QString> ServiceRootOf(const QString& Url);

// What the window's options give.
struct TWindowArguments {
  std::string ServiceRoot;  // --service, in ServiceRootOf's form; empty: not given
  std::string CaFile;       // --ca-certificate; empty: not given
};

// Defines the window's options in Parser, each filling its part of Arguments; CompiledRoot is the
// default of --service.
void DefineWindowCommandLine(TCommandLineParser& Parser, TWindowArguments& Arguments, const QString& CompiledRoot);

// What the command line asks for.
struct TCommandLine {
  enum TAction { Run, ShowHelp, Fail };
  TAction Action = Run;
  QString ServiceRoot;  // Run: the root of the service to talk to
  QString CaFile;       // Run: a PEM file of authorities trusted besides the system's; empty: none
  QString Message;      // ShowHelp (--help, --version): the text for stdout; Fail: one line for stderr
};

// Reads Arguments (the program's name first). CompiledRoot is taken when no --service is given. With
// AllowUnknown, options and arguments it does not know are let through: the first reading comes before
// the window system has taken its own options (-platform and the like) out of the list.
TCommandLine ReadCommandLine(const QStringList& Arguments, const QString& CompiledRoot, bool AllowUnknown);
