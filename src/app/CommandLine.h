// The window program's command line: --service URL overrides the compiled service root, --version
// and --help print and end.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

#include "commandline/CommandLineParser.h"

// The service root from a plain HTTP address, http://host[:port] with at most a "/" after it, in the
// form the window joins paths to ("http://host[:port]", host in lower case and ASCII); nothing for
// anything else: another scheme, user info, a path, a query, a fragment, no host, port 0.
//   "http://127.0.0.1:8517/" -> "http://127.0.0.1:8517"    "https://x.cn", "http://x.cn/a" -> nothing
std::optional<QString> PlainHttpRoot(const QString& Url);

// Defines the window's options in Parser: --service fills ServiceRoot (in PlainHttpRoot's form);
// CompiledRoot is its default.
void DefineWindowCommandLine(TCommandLineParser& Parser, std::string& ServiceRoot, const QString& CompiledRoot);

// What the command line asks for.
struct TCommandLine {
  enum TAction { Run, ShowHelp, Fail };
  TAction Action = Run;
  QString ServiceRoot;  // Run: the root of the service to talk to
  QString Message;      // ShowHelp (--help, --version): the text for stdout; Fail: one line for stderr
};

// Reads Arguments (the program's name first). CompiledRoot is taken when no --service is given. With
// AllowUnknown, options and arguments it does not know are let through: the first reading comes before
// the window system has taken its own options (-platform and the like) out of the list.
TCommandLine ReadCommandLine(const QStringList& Arguments, const QString& CompiledRoot, bool AllowUnknown);
