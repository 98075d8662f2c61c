/*
 * Reads the window program's command line into a service root, a certificate file path and, when
 * the run should stop early, a message to show. The option handlers check each value while the
 * parser runs and store it in a shared arguments structure. Only after a successful parse is the
 * compiled-in root considered, and it passes the same address check as one given by the user.
 */
#include "app/CommandLine.h"

#include <QCoreApplication>
#include <QFile>
#include <QUrl>

#include <sstream>

std::optional<QString> ServiceRootOf(const QString& Url) {
  const QUrl Parsed(Url, QUrl::StrictMode);
  const bool Web = Parsed.scheme() == QLatin1String("http") || Parsed.scheme() == QLatin1String("https");
  // An address without a port reports -1 and passes, while an explicit port 0 is refused. The path
  // may be absent or a single "/".
  if (!Parsed.isValid() || !Web || Parsed.host().isEmpty() ||
      !Parsed.userInfo().isEmpty() || Parsed.hasQuery() || Parsed.hasFragment() || Parsed.port() == 0 ||
      (!Parsed.path().isEmpty() && Parsed.path() != QLatin1String("/")))
    return std::nullopt;
  // QUrl takes surrounding blanks and other oddities in its stride; only the plain form passes.
  if (!Url.startsWith(Parsed.scheme() + QLatin1String("://"), Qt::CaseInsensitive) || Url.trimmed() != Url)
    return std::nullopt;
  return QString::fromLatin1(Parsed.adjusted(QUrl::RemovePath).toEncoded());
}

// The handlers capture references to fields of Arguments, so it has to outlive any parse run with
// Parser.
void DefineWindowCommandLine(TCommandLineParser& Parser, TWindowArguments& Arguments, const QString& CompiledRoot) {
  std::string& ServiceRoot = Arguments.ServiceRoot;
  std::string& CaFile = Arguments.CaFile;
  const TCommand Program = Parser.Root();
  Program.Value("--service", "URL", "an http://host[:port] or https://host[:port] address",
                "Short-link service to use, an http://host[:port] or https://host[:port] address (default " +
                    CompiledRoot.toStdString() + ")",
                TValueKind::Url, [&ServiceRoot](const std::string& Text) {
                  const std::optional<QString> Root = ServiceRootOf(QString::fromStdString(Text));
                  // A refused address leaves the stored root as it was.
                  if (Root) ServiceRoot = Root->toStdString();
                  return Root.has_value();
                });
  Program.Value("--ca-certificate", "FILE", "a readable PEM file of certificates",
                "Trust the certificate authorities of this PEM file besides the system's, for an https:// service",
                TValueKind::File, [&CaFile](const std::string& Text) {
                  QFile File(QString::fromStdString(Text));
                  // A store of authorities is a few hundred kilobytes; more is no such file.
                  if (!File.open(QIODevice::ReadOnly) || !File.read(16 << 20).contains("-----BEGIN CERTIFICATE-----"))
                    return false;
                  // Keeps the path, not the content read for the check.
                  CaFile = Text;
                  return true;
                });
  Program.App().footer("Exit codes: 0 when the window is closed, 2 for a wrong command line.");
  Parser.SeeAlso({"shortlink-service", "webtk"});
}

TCommandLine ReadCommandLine(const QStringList& Arguments, const QString& CompiledRoot, bool AllowUnknown) {
  const QString Program = QCoreApplication::applicationName();
  TCommandLineParser Parser(Program.toStdString(), "Turns a batch of long web addresses into short links.",
                            (Program + QLatin1Char(' ') + QCoreApplication::applicationVersion()).toStdString());
  TWindowArguments Given;
  DefineWindowCommandLine(Parser, Given, CompiledRoot);
  std::string& ServiceRoot = Given.ServiceRoot;

  std::vector<std::string> Words;
  // Element 0 is the program's own name, so the words start at 1.
  for (qsizetype I = 1; I < Arguments.size(); ++I) Words.push_back(Arguments[I].toStdString());
  std::ostringstream Out, Err;
  TCommandLine Result;
  // An option or argument unknown in the first reading may be the window system's.
  if (const int Exit = Parser.Parse(Words, Out, Err, AllowUnknown); Exit >= 0) {
    // A result of 0 or more ends the reading here: 0 shows the text collected in Out, anything
    // else the text in Err. A negative result carries on below.
    Result.Action = Exit == 0 ? TCommandLine::ShowHelp : TCommandLine::Fail;
    std::string Text = Exit == 0 ? Out.str() : Err.str();
    // Drops one final line feed, so the message does not end in an empty line.
    if (Exit != 0 && !Text.empty() && Text.back() == '\n') Text.pop_back();
    Result.Message = QString::fromStdString(Text);
    return Result;
  }
  // Still empty means that no service was given. The compiled root is checked only in this case,
  // so a bad one does no harm when a valid --service is present.
  if (ServiceRoot.empty()) {
    const std::optional<QString> Root = ServiceRootOf(CompiledRoot);
    if (!Root)
      return TCommandLine{TCommandLine::Fail, {}, {},
                          Program + QStringLiteral(": the compiled service root is not an http://host[:port] or "
                                                   "https://host[:port] address: ") + CompiledRoot};
    ServiceRoot = Root->toStdString();
  }
  Result.ServiceRoot = QString::fromStdString(ServiceRoot);
  Result.CaFile = QString::fromStdString(Given.CaFile);
  return Result;
}
