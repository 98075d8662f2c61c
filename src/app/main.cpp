// Starts the batch short-link window. The service root is compiled in (CMake cache variable
// SERVICE_ROOT); --service URL overrides it at run time.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>

#include "ProjectVersion.h"
#include "app/CommandLine.h"
#include "app/QtTranslations.h"
#include "app/Unit1.h"
#include "web/http/IdHTTPStandins.h"

#ifndef SERVICE_ROOT
#error "SERVICE_ROOT must be defined by the build"
#endif

namespace {

// Prints what the command line asked for; the exit code: 0, or 2 for a bad command line.
int Answer(const TCommandLine& Line) {
  const bool Failed = Line.Action == TCommandLine::Fail;
  const QByteArray Text = Line.Message.toLocal8Bit();
  std::fprintf(Failed ? stderr : stdout, "%s%s", Text.constData(), Failed ? "\n" : "");
  return Failed ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setApplicationName(QStringLiteral("shortlink-batch"));
  QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION_TEXT));
  const QString CompiledRoot = QString::fromUtf8(SERVICE_ROOT);
  // Read once before the display is opened, so that --help, --version and a bad --service answer
  // without one; again after the window system has taken its own options out, now strictly.
  QStringList Arguments;
  for (int I = 0; I < argc; ++I) Arguments << QString::fromLocal8Bit(argv[I]);
  if (const TCommandLine Early = ReadCommandLine(Arguments, CompiledRoot, true); Early.Action != TCommandLine::Run)
    return Answer(Early);

  QApplication Application(argc, argv);
  const TCommandLine Line = ReadCommandLine(QApplication::arguments(), CompiledRoot, false);
  if (Line.Action != TCommandLine::Run) return Answer(Line);
  InstallQtChineseTranslations(Application);
  Application.setWindowIcon(QIcon(QStringLiteral(":/app.ico")));
  auto* Form1 = new TForm1(Line.ServiceRoot.toStdU16String());
  if (!Line.CaFile.isEmpty()) {
    TIdSSLIOHandlerSocketOpenSSL Certificates;
    Certificates.CAFile = Line.CaFile.toStdString();
    Form1->SetCertificates(Certificates);
  }
  Form1->show();
  const int ExitCode = Application.exec();
  // Ends at once: a version check that may still be running is not waited for, and nothing else needs
  // tearing down (the program keeps no state).
  std::fflush(nullptr);
  std::_Exit(ExitCode);
}
