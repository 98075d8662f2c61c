// The window against a loopback short-link service: its controls and their stacking, the picture
// button, the bulk request's exact body, the reply and the failure paths, the busy state and the
// version check.
#include <QtTest>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractButton>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "WindowTestSupport.h"
#include "support/ScriptedHttpServer.h"
#include "app/QtTranslations.h"
#include "app/Unit1.h"

namespace {

using namespace std::chrono_literals;

const QString Caption = QString::fromUtf16(u"yeb短网址批量生成 版本号 Ver1.0");
const QString NoAddressText = QString::fromUtf16(u"请先输入正常的网址!");
const QString FailedText = QString::fromUtf16(u"短网址生成失败，请稍后再试!");

std::u16string U(const std::string& Text) { return QString::fromStdString(Text).toStdU16String(); }

// A window on the given root, with its version check held back unless asked for.
std::unique_ptr<TForm1> MakeForm(const std::string& Root, bool VersionCheck = false) {
  auto Form = std::make_unique<TForm1>(U(Root));
  if (!VersionCheck) Form->findChild<QTimer*>("Timer1")->stop();
  Form->show();
  return Form;
}

void CloseBoxes() {
  for (QWidget* Widget : QApplication::topLevelWidgets())
    if (auto* Box = qobject_cast<QMessageBox*>(Widget); Box && Box->isVisible()) Box->close();
  QCoreApplication::processEvents();
}

// The stacking position of a control among its siblings: later ones are drawn over earlier ones.
int StackIndex(const QWidget* Widget) {
  int Index = 0;
  for (const QObject* Sibling : Widget->parent()->children()) {
    if (Sibling == Widget) return Index;
    if (Sibling->isWidgetType()) ++Index;
  }
  return -1;
}

// The largest difference between two colours in any of red, green and blue.
int ColourDistance(QRgb A, QRgb B) {
  return std::max({std::abs(qRed(A) - qRed(B)), std::abs(qGreen(A) - qGreen(B)), std::abs(qBlue(A) - qBlue(B))});
}

// The columns of Area in which Banner differs clearly from the plain banner picture.
QList<int> ChangedColumns(const QImage& Banner, QRect Area) {
  const QImage Plain(QStringLiteral(":/banner.jpg"));
  QList<int> Columns;
  for (int X = Area.left(); X <= Area.right(); ++X)
    for (int Y = Area.top(); Y <= Area.bottom(); ++Y)
      if (ColourDistance(Banner.pixel(X, Y), Plain.pixel(X, Y)) > 20) {
        Columns << X;
        break;
      }
  return Columns;
}

std::vector<RecordedRequest> PostsTo(const ScriptedHttpServer& Server) {
  std::vector<RecordedRequest> Posts;
  for (const RecordedRequest& Request : Server.Requests())
    if (Request.Method == "POST") Posts.push_back(Request);
  return Posts;
}

// A root on 127.0.0.1 where nothing listens any more.
std::string UnreachableRoot() { return ClosedUrl(""); }

// A service that answers every bulk request with Reply after Delay, and the version page with Page.
struct TService {
  std::string Reply = "http://s.cn/1\n";
  std::string Status = "HTTP/1.1 200 OK";
  std::chrono::milliseconds Delay{0};
  std::string Page = "<title>1.0</title>";
  std::string ContentType = "text/plain; charset=utf-8";  // of the bulk reply, as the service sends it
  ScriptedHttpServer Server;
  std::string Root() const { return Server.Url(""); }
  size_t RequestCount() const { return Server.Requests().size(); }
  TService() {
    Server.SetFallback([this](const RecordedRequest& Request) {
      if (Request.Method == "GET" && Request.Target == "/tj.html")
        return ScriptedReply::Make("HTTP/1.1 200 OK", "Content-Type: text/html; charset=utf-8\r\n", Page);
      return ScriptedReply::Make(Status, "Content-Type: " + ContentType + "\r\n", Reply)
          .PauseFirst(static_cast<int>(Delay.count()));
    });
  }
};

}  // namespace

class TestWindow : public QObject {
  Q_OBJECT
public slots:
  void OpenUrl(const QUrl& Url) { OpenedUrls << Url; }

private:
  QList<QUrl> OpenedUrls;

private slots:
  // As the program does: Qt's own texts in Chinese.
  void initTestCase() { QVERIFY(InstallQtChineseTranslations(*QCoreApplication::instance())); }
  void cleanup() { CloseBoxes(); }

  void Geometry_data() {
    QTest::addColumn<QString>("Name");
    QTest::addColumn<QString>("Parent");
    QTest::addColumn<QRect>("Rect");
    QTest::newRow("Label4") << "Label4" << "Form1" << QRect(0, 58, 582, 36);
    QTest::newRow("Image3") << "Image3" << "Form1" << QRect(16, 369, 129, 37);
    QTest::newRow("Image2") << "Image2" << "Form1" << QRect(16, 368, 129, 37);
    QTest::newRow("Label1") << "Label1" << "Form1" << QRect(19, 368, 125, 38);
    QTest::newRow("Memo1") << "Memo1" << "Form1" << QRect(8, 101, 566, 261);
    QTest::newRow("Panel1") << "Panel1" << "Form1" << QRect(0, 0, 582, 58);
    QTest::newRow("Image1") << "Image1" << "Panel1" << QRect(0, 0, 582, 58);
    QTest::newRow("Label3") << "Label3" << "Panel1" << QRect(464, 10, 110, 32);
  }
  void Geometry() {
    QFETCH(QString, Name);
    QFETCH(QString, Parent);
    QFETCH(QRect, Rect);
    TService Service;
    auto Form = MakeForm(Service.Root());
    auto* Widget = Form->findChild<QWidget*>(Name);
    QVERIFY(Widget);
    QCOMPARE(Widget->parentWidget()->objectName(), Parent);
    QCOMPARE(Widget->geometry(), Rect);
  }

  void WindowAndControls() {
    TService Service;
    auto Form = MakeForm(Service.Root(), true);
    // Fixed client area without a maximize button, the caption with its version, the application title.
    QCOMPARE(Form->size(), QSize(582, 414));
    QCOMPARE(Form->minimumSize(), Form->maximumSize());
    QVERIFY(!(Form->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(Form->windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(Form->windowTitle(), Caption);
    QCOMPARE(QCoreApplication::applicationName(), Caption);
    QCOMPARE(Form->font().families().value(0), QStringLiteral("Tahoma"));
    QCOMPARE(Form->font().pixelSize(), 11);
    // Pictures at their sizes, drawn from the top left corner.
    QCOMPARE(Label(*Form, "Image1")->pixmap().size(), QSize(584, 56));
    QCOMPARE(Label(*Form, "Image2")->pixmap().size(), QSize(127, 37));
    QCOMPARE(Label(*Form, "Image3")->pixmap().size(), QSize(127, 37));
    QVERIFY(Label(*Form, "Image2")->pixmap().toImage() != Label(*Form, "Image3")->pixmap().toImage());
    QVERIFY(!Form->windowIcon().isNull());
    // Captions and fonts.
    QCOMPARE(Label(*Form, "Label4")->text(), QString::fromUtf16(u"   一行一个网址"));
    QCOMPARE(Label(*Form, "Label4")->font().pixelSize(), 16);
    QVERIFY(Label(*Form, "Label4")->autoFillBackground());
    QCOMPARE(Label(*Form, "Label4")->palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(Label(*Form, "Label2")->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(Label(*Form, "Label2")->pos(), QPoint(19, 22));
    QVERIFY(Label(*Form, "Label2")->font().bold());
    QCOMPARE(Label(*Form, "Label2")->font().pixelSize(), 16);
    QCOMPARE(Label(*Form, "Label2")->palette().color(QPalette::WindowText), QColor(Qt::white));
    QVERIFY(Label(*Form, "Label1")->text().isEmpty());
    QVERIFY(!Label(*Form, "Label1")->autoFillBackground());
    QCOMPARE(Label(*Form, "Label3")->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(Memo(*Form)->font().families().value(0), QStringLiteral("Verdana"));
    QCOMPARE(Memo(*Form)->font().pixelSize(), 13);
    QCOMPARE(Memo(*Form)->lineWrapMode(), QPlainTextEdit::NoWrap);
    QVERIFY(Memo(*Form)->toPlainText().isEmpty());
    // The timer: one tick, 1000 ms after creation, then off for good.
    auto* Timer1 = Child<QTimer>(*Form, "Timer1");
    QVERIFY(Timer1->isActive());
    QCOMPARE(Timer1->interval(), 1000);
    QTRY_VERIFY_WITH_TIMEOUT(Service.RequestCount() == 1, 5000);
    QVERIFY(!Timer1->isActive());
    QTRY_COMPARE(Form->VersionChecksRunning(), 0);
  }

  void Stacking() {
    TService Service;
    auto Form = MakeForm(Service.Root());
    QLabel* Image2 = Label(*Form, "Image2");
    QLabel* Image3 = Label(*Form, "Image3");
    QLabel* Label1 = Label(*Form, "Label1");
    // Created in this order; Label1 was raised when the window showed.
    QVERIFY(StackIndex(Label(*Form, "Label4")) < StackIndex(Image3));
    QVERIFY(StackIndex(Image3) < StackIndex(Image2));
    QCOMPARE(StackIndex(Label1), 5);
    QCOMPARE(StackIndex(Label(*Form, "Image1")), 0);
    QCOMPARE(StackIndex(Label(*Form, "Label3")), 2);

    QEnterEvent Enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QEvent Leave(QEvent::Leave);
    // Entering shows the hover picture, leaving the normal one; Label1 stays on top.
    QCoreApplication::sendEvent(Label1, &Enter);
    QVERIFY(StackIndex(Image3) > StackIndex(Image2));
    QCOMPARE(StackIndex(Label1), 5);
    QCoreApplication::sendEvent(Label1, &Leave);
    QVERIFY(StackIndex(Image2) > StackIndex(Image3));
    QCOMPARE(StackIndex(Label1), 5);
    // Pressing shows the normal picture, and releasing does not bring the hover look back.
    QCoreApplication::sendEvent(Label1, &Enter);
    QTest::mousePress(Label1, Qt::RightButton);
    QVERIFY(StackIndex(Image2) > StackIndex(Image3));
    QTest::mouseRelease(Label1, Qt::RightButton);
    QVERIFY(StackIndex(Image2) > StackIndex(Image3));
    // While disabled nothing changes.
    Label1->setEnabled(false);
    QCoreApplication::sendEvent(Label1, &Enter);
    QVERIFY(StackIndex(Image2) > StackIndex(Image3));
    Label1->setEnabled(true);
    QCoreApplication::sendEvent(Label1, &Enter);
    QVERIFY(StackIndex(Image3) > StackIndex(Image2));
    QCOMPARE(StackIndex(Label1), 5);
  }

  // The banner picture leaves the host's place empty; the window draws a faint copy of the configured
  // host there, two pixels right of and below the white name, and no other host shows through.
  void BannerHost() {
    const QImage Plain(QStringLiteral(":/banner.jpg"));
    QCOMPARE(Plain.size(), QSize(584, 56));
    for (int Y = 10; Y < 50; ++Y)
      for (int X = 8; X < 180; ++X)
        if (ColourDistance(Plain.pixel(X, Y), Plain.pixel(4, Y)) > 12)
          QFAIL(qPrintable(QStringLiteral("the plain banner has a mark at %1,%2").arg(X).arg(Y)));

    const QRect HostPlace(8, 10, 172, 40);
    auto Short = MakeForm(UnreachableRoot());
    QLabel* ShortName = Label(*Short, "Label2");
    QCOMPARE(ShortName->text(), QStringLiteral("127.0.0.1"));
    const QList<int> ShortColumns = ChangedColumns(Label(*Short, "Image1")->pixmap().toImage(), HostPlace);
    QVERIFY(!ShortColumns.isEmpty());
    // The faint copy lies under the name, shifted by two pixels, and ends with it.
    QVERIFY(ShortColumns.first() >= ShortName->x() && ShortColumns.first() <= ShortName->x() + 6);
    QVERIFY(ShortColumns.last() <= ShortName->geometry().right() + 2);

    auto Long = MakeForm("http://links.example.org:8517");
    QLabel* LongName = Label(*Long, "Label2");
    QCOMPARE(LongName->text(), QStringLiteral("links.example.org"));
    QVERIFY(LongName->width() > ShortName->width());
    const QList<int> LongColumns = ChangedColumns(Label(*Long, "Image1")->pixmap().toImage(), HostPlace);
    QVERIFY(LongColumns.last() > ShortColumns.last() + 20);
    QVERIFY(LongColumns.last() <= LongName->geometry().right() + 2);
  }

  // Tab in the text box passes the focus on and never goes into the addresses, also when no other
  // control takes the focus (the window as it is).
  void TabPassesFocus() {
    auto Form = MakeForm(UnreachableRoot());
    QApplication::setActiveWindow(Form.get());
    QVERIFY(QTest::qWaitForWindowActive(Form.get()));
    QPlainTextEdit* Box = Memo(*Form);
    Box->setFocus();
    QTest::keyClicks(Box, "a");
    QTest::keyClick(Box, Qt::Key_Tab);
    QTest::keyClick(Box, Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyClicks(Box, "b");
    QCOMPARE(Box->toPlainText(), QStringLiteral("ab"));
    QCOMPARE(QApplication::focusWidget(), Box);

    // With a control after it, Tab moves there and Shift+Tab comes back.
    auto* Next = new QLineEdit(Form.get());
    Next->show();
    QWidget::setTabOrder(Box, Next);
    QTest::keyClick(Box, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Next);
    QTest::keyClick(Next, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), Box);
    QCOMPARE(Box->toPlainText(), QStringLiteral("ab"));
  }

  void HomePage() {
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "OpenUrl");
    OpenedUrls.clear();
    TService Service;
    auto Form = MakeForm(Service.Root());
    QTest::mouseClick(Label(*Form, "Label3"), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QCOMPARE(OpenedUrls, QList<QUrl>{QUrl(QString::fromStdString(Service.Root() + "/"))});
  }

  // The body exactly as the service receives it.
  void RequestBody_data() {
    QTest::addColumn<QString>("Typed");
    QTest::addColumn<QByteArray>("Body");
    QTest::newRow("blank inside, empty line between")
        << "a b\n\nc" << QByteArray("multiurl=a+b%0Ac&access_type=web");
    QTest::newRow("one address") << "http://example.com/a?b=1&c=2#d"
                                 << QByteArray("multiurl=http%3A%2F%2Fexample.com%2Fa%3Fb%3D1%26c%3D2%23d&access_type=web");
    QTest::newRow("typed %0A is no separator") << "x%0Ay\nz" << QByteArray("multiurl=x%250Ay%0Az&access_type=web");
    QTest::newRow("Chinese") << QString::fromUtf16(u"http://例子.cn/网址")
                             << QByteArray("multiurl=http%3A%2F%2F%E4%BE%8B%E5%AD%90.cn%2F%E7%BD%91%E5%9D%80&access_type=web");
    QTest::newRow("emoji, 4 bytes") << QString::fromUtf16(u"http://x.cn/\U0001F600")
                                    << QByteArray("multiurl=http%3A%2F%2Fx.cn%2F%F0%9F%98%80&access_type=web");
    QTest::newRow("blanks and tabs around, CR LF pasted")
        << " \ta.cn \t\r\n\t\r\n  b.cn\n" << QByteArray("multiurl=a.cn%0Ab.cn&access_type=web");
    QTest::newRow("tilde and no-break space")
        << QString::fromUtf16(u"~u\u00a0v") << QByteArray("multiurl=%7Eu%C2%A0v&access_type=web");
  }
  void RequestBody() {
    QFETCH(QString, Typed);
    QFETCH(QByteArray, Body);
    TService Service;
    auto Form = MakeForm(Service.Root());
    Memo(*Form)->setPlainText(Typed);
    ClickButton(*Form);
    const auto Posts = PostsTo(Service.Server);
    QCOMPARE(Posts.size(), size_t(1));
    QCOMPARE(QByteArray::fromStdString(Posts[0].Body()), Body);
    QCOMPARE(Posts[0].Target, std::string("/index.php?m=api&a=addall"));
    QCOMPARE(Posts[0].Header("Referer"), Service.Root() + "/index.php");
    QCOMPARE(Posts[0].Header("Content-Type"), std::string("application/x-www-form-urlencoded"));
    QVERIFY(!VisibleBox("MessageBox"));
  }

  // The reply replaces the addresses; its line feeds become line breaks of the text box.
  // A reply without a charset goes the ANSI road (decoded as code page 936 unless the detector calls it
  // UTF-8); a declared charset decides, and declared UTF-8 gets CR LF after its last line as any
  // UTF-8 text does.
  void Reply_data() {
    QTest::addColumn<QByteArray>("Reply");
    QTest::addColumn<QString>("ContentType");
    QTest::addColumn<QStringList>("Lines");
    const QString Utf8 = "text/plain; charset=utf-8";
    QTest::newRow("LF lines") << QByteArray("http://s.cn/1\nhttp://s.cn/2\n") << Utf8
                              << QStringList{"http://s.cn/1", "http://s.cn/2", ""};
    QTest::newRow("no final LF") << QByteArray("http://a\nhttp://b") << QString("text/plain")
                                 << QStringList{"http://a", "http://b"};
    QTest::newRow("no final LF, declared UTF-8") << QByteArray("http://a\nhttp://b") << Utf8
                                                 << QStringList{"http://a", "http://b", ""};
    QTest::newRow("CR LF lines") << QByteArray("http://a\r\nhttp://b\r\n") << Utf8
                                 << QStringList{"http://a", "http://b", ""};
    QTest::newRow("GB bytes, LF lines") << QByteArray("http://s/\xb6\xcc" "1\nhttp://s/\xb6\xcc" "2") << QString("text/plain")
                                        << QStringList{QString::fromUtf16(u"http://s/短1"), QString::fromUtf16(u"http://s/短2")};
    QTest::newRow("GB bytes, declared gb2312") << QByteArray("http://s/\xb6\xcc" "1\nhttp://s/\xb6\xcc" "2")
                                               << QString("text/plain; charset=gb2312")
                                               << QStringList{QString::fromUtf16(u"http://s/短1"), QString::fromUtf16(u"http://s/短2")};
    QTest::newRow("Chinese, UTF-8") << QByteArray("http://s.cn/1\n无效网址: 网址\n") << Utf8
                                    << QStringList{"http://s.cn/1", QString::fromUtf16(u"无效网址: 网址"), ""};
  }
  void Reply() {
    QFETCH(QByteArray, Reply);
    QFETCH(QString, ContentType);
    QFETCH(QStringList, Lines);
    TService Service;
    Service.Reply = Reply.toStdString();
    Service.ContentType = ContentType.toStdString();
    auto Form = MakeForm(Service.Root());
    Memo(*Form)->setPlainText("http://example.com/1\nhttp://example.com/2");
    ClickButton(*Form);
    QCOMPARE(MemoLines(*Form), Lines);
    QVERIFY(Memo(*Form)->isEnabled());
    QVERIFY(Label(*Form, "Label1")->isEnabled());
    QVERIFY(!VisibleBox("MessageBox"));
  }

  void NoAddress() {
    TService Service;
    auto Form = MakeForm(Service.Root());
    Memo(*Form)->setPlainText(" \t\n\n   \n\t");
    // The strips of the pictures that Label1 leaves free do nothing.
    QTest::mouseClick(Label(*Form, "Image2"), Qt::LeftButton, {}, QPoint(1, 18));
    QTest::mouseClick(Label(*Form, "Image2"), Qt::LeftButton, {}, QPoint(128, 18));
    QVERIFY(!VisibleBox("MessageBox"));
    QCOMPARE(Memo(*Form)->toPlainText(), QStringLiteral(" \t\n\n   \n\t"));

    ClickButton(*Form);
    QMessageBox* Box = VisibleBox("MessageBox");
    QVERIFY(Box);
    QCOMPARE(Box->text(), NoAddressText);
    QCOMPARE(Box->windowTitle(), Caption);
    QCOMPARE(Box->icon(), QMessageBox::NoIcon);
    QCOMPARE(Box->buttons().size(), 1);
    // The blank lines became empty, nothing was sent, and the window is idle again.
    QCOMPARE(MemoLines(*Form), (QStringList{"", "", "", ""}));
    QTest::qWait(100);
    QCOMPARE(Service.RequestCount(), size_t(0));
    QVERIFY(Memo(*Form)->isEnabled());
    QVERIFY(Label(*Form, "Label1")->isEnabled());
  }

  // A failed request keeps the (trimmed) addresses and says so, with what failed in a second line
  // ("HOST" stands for the service's host and port); the box's button speaks Chinese.
  void FailureKeepsAddresses_data() {
    QTest::addColumn<QByteArray>("Status");
    QTest::addColumn<QByteArray>("Reply");
    QTest::addColumn<bool>("Reachable");
    QTest::addColumn<QString>("Detail");
    const QString NotAList = QString::fromUtf16(u"服务器的回答不是短网址列表");
    QTest::newRow("empty reply") << QByteArray("HTTP/1.1 200 OK") << QByteArray() << true << NotAList;
    QTest::newRow("a web page") << QByteArray("HTTP/1.1 200 OK") << QByteArray("<html><body>Log in first</body></html>")
                                << true << NotAList;
    QTest::newRow("a short link and a stray line") << QByteArray("HTTP/1.1 200 OK") << QByteArray("http://s.cn/1\nerror")
                                                   << true << NotAList;
    QTest::newRow("server error") << QByteArray("HTTP/1.1 500 Internal Server Error") << QByteArray("oops") << true
                                  << QString::fromUtf16(u"服务器返回 HTTP 500");
    QTest::newRow("not found") << QByteArray("HTTP/1.1 404 Not Found") << QByteArray("missing") << true
                               << QString::fromUtf16(u"服务器返回 HTTP 404");
    QTest::newRow("unreachable") << QByteArray("HTTP/1.1 200 OK") << QByteArray("x") << false
                                 << QString::fromUtf16(u"无法连接 HOST");
  }
  void FailureKeepsAddresses() {
    QFETCH(QByteArray, Status);
    QFETCH(QByteArray, Reply);
    QFETCH(bool, Reachable);
    QFETCH(QString, Detail);
    TService Service;
    Service.Status = Status.toStdString();
    Service.Reply = Reply.toStdString();
    const std::string Root = Reachable ? Service.Root() : UnreachableRoot();
    auto Form = MakeForm(Root);
    Memo(*Form)->setPlainText(QString::fromUtf16(u"  http://a.cn/1 \n\t http://b.cn/网址\t\n"));
    ClickButton(*Form);
    QCOMPARE(MemoLines(*Form), (QStringList{"http://a.cn/1", QString::fromUtf16(u"http://b.cn/网址"), ""}));
    QMessageBox* Box = VisibleBox("MessageBox");
    QVERIFY(Box);
    QCOMPARE(Box->text(), FailedText + "\n" + Detail.replace("HOST", QString::fromStdString(Root).mid(7)));
    QCOMPARE(Box->button(QMessageBox::Ok)->text(), QString::fromUtf16(u"确定"));
    QCOMPARE(Box->windowTitle(), Caption);
    QVERIFY(Memo(*Form)->isEnabled());
    QVERIFY(Label(*Form, "Label1")->isEnabled());
  }

  // A box longer than a screenful: the lines in view are trimmed at once, the others while the request
  // waits, and all of them are kept trimmed when it fails. The body holds every line, trimmed.
  void BigBoxTrimming_data() {
    QTest::addColumn<int>("ScrolledTo");  // first line in view
    QTest::addColumn<bool>("Reachable");
    QTest::newRow("top in view, slow reply") << 0 << true;
    QTest::newRow("middle in view, slow reply") << 1500 << true;
    QTest::newRow("middle in view, unreachable") << 1500 << false;
  }
  void BigBoxTrimming() {
    QFETCH(int, ScrolledTo);
    QFETCH(bool, Reachable);
    constexpr int LineCount = 3000;
    TService Service;
    Service.Delay = 1500ms;
    Service.Reply = "http://s.cn/short\n";
    auto Form = MakeForm(Reachable ? Service.Root() : UnreachableRoot());
    QString Typed;
    QStringList Trimmed;
    QByteArray Body = "multiurl=";
    for (int I = 0; I < LineCount; ++I) {
      const QString Address = QStringLiteral("http://a.cn/%1").arg(I);
      Typed += (I % 2 ? QStringLiteral(" \t") : QStringLiteral("  ")) + Address + QStringLiteral("\t \n");
      Trimmed << Address;
      Body += (I ? "%0A" : "") + QByteArray("http%3A%2F%2Fa.cn%2F") + QByteArray::number(I);
    }
    Body += "&access_type=web";
    Trimmed << "";
    Memo(*Form)->setPlainText(Typed);
    QCoreApplication::processEvents();
    Memo(*Form)->verticalScrollBar()->setValue(ScrolledTo);
    QCOMPARE(Memo(*Form)->verticalScrollBar()->value(), ScrolledTo);

    // Fires at the first turn of the waiting hook, before it trims anything itself.
    QStringList AtFirstTurn, Later;
    QTimer::singleShot(0, Form.get(), [&] { AtFirstTurn = MemoLines(*Form); });
    QTimer::singleShot(900, Form.get(), [&] { Later = MemoLines(*Form); });
    ClickButton(*Form);

    if (Reachable) {
      QCOMPARE(AtFirstTurn.size(), LineCount + 1);
      // The screenful in view is trimmed from the start.
      for (int I = ScrolledTo; I < ScrolledTo + 20; ++I) QCOMPARE(AtFirstTurn[I], Trimmed[I]);
      // While the request still waits, every line has been trimmed.
      QCOMPARE(Later, Trimmed);
      QCOMPARE(MemoLines(*Form), (QStringList{"http://s.cn/short", ""}));
      const auto Posts = PostsTo(Service.Server);
      QCOMPARE(Posts.size(), size_t(1));
      QCOMPARE(QByteArray::fromStdString(Posts[0].Body()), Body);
    } else {
      QCOMPARE(MemoLines(*Form), Trimmed);
      QVERIFY(VisibleBox("MessageBox"));
      QCOMPARE(Memo(*Form)->verticalScrollBar()->value(), ScrolledTo);  // the view stays where it was
    }
  }

  // While a slow request runs the window handles its events, and a second click sends nothing.
  void BusyState() {
    TService Service;
    Service.Delay = 1500ms;
    auto Form = MakeForm(Service.Root());
    Memo(*Form)->setPlainText("http://example.com/1");
    bool TimerFired = false, Label1Enabled = true, MemoEnabled = true, Running = false;
    QTimer::singleShot(300, Form.get(), [&] {
      TimerFired = true;
      Label1Enabled = Label(*Form, "Label1")->isEnabled();
      MemoEnabled = Memo(*Form)->isEnabled();
      Running = TForm1TestAccess::RequestRunning(*Form);
      ClickButton(*Form);  // a second click while the first request waits
    });
    ClickButton(*Form);
    QVERIFY(TimerFired);
    QVERIFY(Running);
    QVERIFY(!Label1Enabled);
    QVERIFY(!MemoEnabled);
    QCOMPARE(MemoLines(*Form), (QStringList{"http://s.cn/1", ""}));
    QTest::qWait(300);
    QCOMPARE(PostsTo(Service.Server).size(), size_t(1));
    QVERIFY(Label(*Form, "Label1")->isEnabled());
    QVERIFY(!TForm1TestAccess::RequestRunning(*Form));
  }

  // Closing the window while a request runs ends the program at once, without waiting for the reply.
  void CloseWhileBusy() {
    TService Service;
    Service.Delay = 20s;
    QProcess Program;
    Program.setProcessChannelMode(QProcess::ForwardedChannels);
    Program.start(QStringLiteral(CLOSE_WHILE_BUSY_PATH), {QString::fromStdString(Service.Root())});
    QVERIFY(Program.waitForStarted());
    QVERIFY(Program.waitForFinished(10000));
    QCOMPARE(Program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(Program.exitCode(), 0);
    QCOMPARE(PostsTo(Service.Server).size(), size_t(1));
  }

  // Closing the window while the new-version box is open ends the program too.
  void CloseWithVersionBoxOpen() {
    TService Service;
    Service.Page = "<title>2.0</title>";
    QProcess Program;
    Program.setProcessChannelMode(QProcess::ForwardedChannels);
    Program.start(QStringLiteral(CLOSE_WHILE_BUSY_PATH), {QString::fromStdString(Service.Root()), "version-box"});
    QVERIFY(Program.waitForStarted());
    QVERIFY(Program.waitForFinished(30000));
    QCOMPARE(Program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(Program.exitCode(), 0);
  }

  // The version check: the title of the service's version page, and the box for a newer version only.
  void VersionCheck_data() {
    QTest::addColumn<QByteArray>("Page");
    QTest::addColumn<QString>("BoxText");  // empty: no box
    QTest::newRow("1.0") << QByteArray("<html><head><title>1.0</title></head></html>") << QString();
    QTest::newRow("1.2") << QByteArray("<html><head><title>1.2</title></head></html>")
                         << QString::fromUtf16(u"发现新的版本 Ver1.2 !");
    QTest::newRow("attributes and blanks") << QByteArray("<head><title lang=\"zh-CN\">  2.0  </title></head>")
                                           << QString::fromUtf16(u"发现新的版本 Ver2.0 !");
    QTest::newRow("no </title") << QByteArray("<head><title>1.10\n") << QString::fromUtf16(u"发现新的版本 Ver1.10 !");
    QTest::newRow("upper-case TITLE") << QByteArray("<HTML><TITLE>2.0</TITLE></HTML>") << QString();
    QTest::newRow("word title") << QByteArray("<title>Login</title>") << QString();
    QTest::newRow("Chinese word title") << QByteArray("<title>登录</title>") << QString();
    QTest::newRow("older") << QByteArray("<title>0.9</title>") << QString();
    QTest::newRow("markup in the title") << QByteArray("<title>3.0 <b>x</b></title>")
                                         << QString::fromUtf16(u"发现新的版本 Ver3.0 <b>x</b> !");
  }
  void VersionCheck() {
    QFETCH(QByteArray, Page);
    QFETCH(QString, BoxText);
    TService Service;
    Service.Page = Page.toStdString();
    auto Form = MakeForm(Service.Root(), true);
    Child<QTimer>(*Form, "Timer1")->setInterval(10);
    QTRY_VERIFY(Service.RequestCount() == 1 && Form->VersionChecksRunning() == 0);
    QCOMPARE(Service.Server.Requests()[0].Method, std::string("GET"));
    QCOMPARE(Service.Server.Requests()[0].Target, std::string("/tj.html"));
    QTest::qWait(50);  // the box is shown from the window's own thread
    QMessageBox* Box = VisibleBox("VersionBox");
    if (BoxText.isEmpty()) {
      QVERIFY(!Box);
      return;
    }
    QVERIFY(Box);
    QCOMPARE(Box->text(), BoxText);
    QCOMPARE(Box->windowTitle(), QStringLiteral("提示:"));
    QCOMPARE(Box->icon(), QMessageBox::Information);
    QCOMPARE(Box->buttons().size(), 1);
    QCOMPARE(Box->standardButtons(), QMessageBox::Ok);
    // The box does not hold up the window: nothing is modal, and a batch goes through meanwhile.
    QCOMPARE(Box->windowModality(), Qt::NonModal);
    QVERIFY(!QApplication::activeModalWidget());
    Memo(*Form)->setPlainText("http://example.com/1");
    ClickButton(*Form);
    QCOMPARE(MemoLines(*Form), (QStringList{"http://s.cn/1", ""}));
    QCOMPARE(VisibleBox("VersionBox"), Box);
  }

  void VersionCheckUnreachable() {
    auto Form = MakeForm(UnreachableRoot(), true);
    auto* Timer1 = Child<QTimer>(*Form, "Timer1");
    Timer1->setInterval(10);
    QTRY_VERIFY(!Timer1->isActive() && Form->VersionChecksRunning() == 0);
    QTest::qWait(100);
    QVERIFY(!VisibleBox("VersionBox"));
    // The window works as usual.
    Memo(*Form)->setPlainText("a");
    ClickButton(*Form);
    QVERIFY(VisibleBox("MessageBox"));
    QCOMPARE(MemoLines(*Form), QStringList{"a"});
  }
};

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
