// Starts the window on the service root given as the argument, clicks the picture button over one
// address and closes the window while the request waits. The program must end at once with code 0;
// code 3 means the click came back first.
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QtTest>

#include "app/Unit1.h"

int main(int argc, char** argv) {
  QApplication Application(argc, argv);
  if (argc < 2) return 2;
  auto* Form = new TForm1(QString::fromLocal8Bit(argv[1]).toStdU16String());
  Form->show();
  Form->findChild<QPlainTextEdit*>("Memo1")->setPlainText("http://example.com/1");
  QTimer::singleShot(0, Form, [Form] {
    QTimer::singleShot(300, Form, [Form] { Form->close(); });
    QTest::mouseClick(Form->findChild<QLabel*>("Label1"), Qt::LeftButton);
    std::_Exit(3);
  });
  return Application.exec() == 0 ? 4 : 5;
}
