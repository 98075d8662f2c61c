// Starts the batch short-link window. The service root is compiled in (CMake cache variable
// SERVICE_ROOT).
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>

#include "app/Unit1.h"

#ifndef SERVICE_ROOT
#error "SERVICE_ROOT must be defined by the build"
#endif

int main(int argc, char** argv) {
  QApplication Application(argc, argv);
  Application.setWindowIcon(QIcon(QStringLiteral(":/app.ico")));
  auto* Form1 = new TForm1(QString::fromUtf8(SERVICE_ROOT).toStdU16String());
  Form1->show();
  const int ExitCode = Application.exec();
  // Ends at once: a version check that may still be running is not waited for, and nothing else needs
  // tearing down (the program keeps no state).
  std::fflush(nullptr);
  std::_Exit(ExitCode);
}
