#include "app/CommandLine.h"

#include <QCoreApplication>
#include <QUrl>

#include <sstream>

std::optional<QString> PlainHttpRoot(const QString& Url) {
  const QUrl Parsed(Url, QUrl::StrictMode);
  if (!Parsed.isValid() || Parsed.scheme() != QLatin1String("http") || Parsed.host().isEmpty() ||
      !Parsed.userInfo().isEmpty() || Parsed.hasQuery() || Parsed.hasFragment() || Parsed.port() == 0 ||
      (!Parsed.path().isEmpty() && Parsed.path() != QLatin1String("/")))
    return std::nullopt;
  // QUrl takes surrounding blanks and other oddities in its stride; only the plain form passes.
  if (!Url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) || Url.trimmed() != Url) return std::nullopt;
  return QString::fromLatin1(Parsed.adjusted(QUrl::RemovePath).toEncoded());
}

void DefineWindowCommandLine(TCommandLineParser& Parser, std::string& ServiceRoot, const QString& CompiledRoot) {
  const TCommand Program = Parser.Root();
  Program.Value("--service", "URL", "a plain http://host[:port] address",
                "Short-link service to use, a plain http://host[:port] address (default " + CompiledRoot.toStdString() +
                    ")",
                TValueKind::Url, [&ServiceRoot](const std::string& Text) {
                  const std::optional<QString> Root = PlainHttpRoot(QString::fromStdString(Text));
                  if (Root) ServiceRoot = Root->toStdString();
                  return Root.has_value();
                });
  Program.App().footer("Exit codes: 0 when the window is closed, 2 for a wrong command line.");
  Parser.SeeAlso({"shortlink-service", "webtk"});
}

TCommandLine ReadCommandLine(const QStringList& Arguments, const QString& CompiledRoot, bool AllowUnknown) {
  const QString Program = QCoreApplication::applicationName();
  TCommandLineParser Parser(Program.toStdString(), "Turns a batch of long web addresses into short links.",
                            (Program + QLatin1Char(' ') + QCoreApplication::applicationVersion()).toStdString());
  std::string ServiceRoot;
  DefineWindowCommandLine(Parser, ServiceRoot, CompiledRoot);

  std::vector<std::string> Words;
  for (qsizetype I = 1; I < Arguments.size(); ++I) Words.push_back(Arguments[I].toStdString());
  std::ostringstream Out, Err;
  TCommandLine Result;
  // An option or argument unknown in the first reading may be the window system's.
  if (const int Exit = Parser.Parse(Words, Out, Err, AllowUnknown); Exit >= 0) {
    Result.Action = Exit == 0 ? TCommandLine::ShowHelp : TCommandLine::Fail;
    std::string Text = Exit == 0 ? Out.str() : Err.str();
    if (Exit != 0 && !Text.empty() && Text.back() == '\n') Text.pop_back();
    Result.Message = QString::fromStdString(Text);
    return Result;
  }
  if (ServiceRoot.empty()) {
    const std::optional<QString> Root = PlainHttpRoot(CompiledRoot);
    if (!Root)
      return TCommandLine{TCommandLine::Fail, {},
                          Program + QStringLiteral(": the compiled service root is not a plain http://host[:port] "
                                                   "address: ") + CompiledRoot};
    ServiceRoot = Root->toStdString();
  }
  Result.ServiceRoot = QString::fromStdString(ServiceRoot);
  return Result;
}
