#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QUrl>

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

TCommandLine ReadCommandLine(const QStringList& Arguments, const QString& CompiledRoot, bool AllowUnknown) {
  QCommandLineParser Parser;
  // "-platform" is the window system's option, not "-p -l -a ...".
  Parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  Parser.setApplicationDescription(QStringLiteral("Turns a batch of long web addresses into short links."));
  const QCommandLineOption HelpOption = Parser.addHelpOption();
  const QCommandLineOption VersionOption = Parser.addVersionOption();
  const QCommandLineOption ServiceOption(
      QStringLiteral("service"),
      QStringLiteral("Short-link service to use, a plain http://host[:port] address (default %1).").arg(CompiledRoot),
      QStringLiteral("URL"));
  Parser.addOption(ServiceOption);

  TCommandLine Result;
  const QString Program = QCoreApplication::applicationName();
  const auto Fail = [&Result, &Program](const QString& Why) {
    Result.Action = TCommandLine::Fail;
    Result.Message = Program + QStringLiteral(": ") + Why;
    return Result;
  };
  // An unknown option in the first reading may belong to the window system; anything else is an error
  // already (a missing value, say).
  if (!Parser.parse(Arguments) && !(AllowUnknown && !Parser.unknownOptionNames().isEmpty()))
    return Fail(Parser.errorText());
  if (!AllowUnknown && !Parser.positionalArguments().isEmpty())
    return Fail(QStringLiteral("unexpected argument '%1'").arg(Parser.positionalArguments().first()));
  if (Parser.isSet(HelpOption) || Parser.isSet(QStringLiteral("help-all"))) {
    Result.Action = TCommandLine::ShowHelp;
    // Read before the application object exists, the parser does not know the program's name yet.
    Result.Message = Parser.helpText().replace(QLatin1String("<executable_name>"), Program);
    return Result;
  }
  if (Parser.isSet(VersionOption)) {
    Result.Action = TCommandLine::ShowVersion;
    Result.Message = Program + QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n');
    return Result;
  }
  const bool Given = Parser.isSet(ServiceOption);
  const QString Url = Given ? Parser.value(ServiceOption) : CompiledRoot;
  const std::optional<QString> Root = PlainHttpRoot(Url);
  if (!Root)
    return Fail(QStringLiteral("%1 is not a plain http://host[:port] address: %2")
                    .arg(Given ? QStringLiteral("--service") : QStringLiteral("the compiled service root"), Url));
  Result.ServiceRoot = *Root;
  return Result;
}
