// Closes the window at an awkward moment; driven by tst_window.
//   close_while_busy <root>              clicks the picture button over one address and closes the
//                                        window while the request waits: the program must end at once
//                                        with code 0 (code 3: the click came back first).
//   close_while_busy <root> version-box  waits for the new-version box and closes the window while
//                                        the box is open: the event loop must end (code 0).
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <QtTest>

#include "WindowTestSupport.h"
#include "app/Unit1.h"

int main(int argc, char** argv) {
  QApplication Application(argc, argv);
  if (argc < 2) return 2;
  auto* Form = new TForm1(QString::fromLocal8Bit(argv[1]).toStdU16String());
  Form->show();
  if (argc > 2 && qstrcmp(argv[2], "version-box") == 0) {
    Form->findChild<QTimer*>("Timer1")->setInterval(10);
    auto* Poll = new QTimer(Form);
    QObject::connect(Poll, &QTimer::timeout, Form, [Form, Poll] {
      if (!VisibleBox("VersionBox")) return;
      Poll->stop();
      Form->close();
    });
    Poll->start(20);
    QTimer::singleShot(20000, [] { std::_Exit(6); });  // the box never came, or closing did not end the loop
    const int Code = Application.exec();
    return Code == 0 ? 0 : 7;
  }
  Memo(*Form)->setPlainText("http://example.com/1");
  QTimer::singleShot(0, Form, [Form] {
    QTimer::singleShot(300, Form, [Form] { Form->close(); });
    ClickButton(*Form);
    std::_Exit(3);
  });
  return Application.exec() == 0 ? 4 : 5;
}
