// The window against the real shortlink-service, started on a free loopback port with a database in a
// temporary folder: addresses pasted and sent, the short links in the reply redirecting to them, the
// version check reading the service's version page, the failure message once the service is gone, and
// the service behind nginx over TLS as the README deploys it.
#include <sys/prctl.h>

#include <QtTest>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <memory>

#include "WindowTestSupport.h"
#include "app/Unit1.h"
#include "support/NginxTlsFront.h"
#include "support/TestCertificates.h"
#include "web/http/IdHTTPStandins.h"

namespace {

const QString FailedText = QString::fromUtf16(u"短网址生成失败，请稍后再试!");

// shortlink-service on 127.0.0.1, port 0; its first line on stderr says where it listens.
class TRealService {
public:
  explicit TRealService(const QStringList& Extra = {}) {
    Start(Extra);
  }
  ~TRealService() { Stop(); }
  const QString& Root() const { return FRoot; }
  uint16_t Port() const { return static_cast<uint16_t>(QUrl(FRoot).port()); }
  // A clean stop (SIGTERM), as a user's Ctrl+C.
  void Stop() {
    if (Program.state() == QProcess::NotRunning) return;
    Program.terminate();
    if (!Program.waitForFinished(10000)) Program.kill();
    Program.waitForFinished();
  }

private:
  void Start(const QStringList& Extra) {
    Program.setProgram(QStringLiteral(SHORTLINK_SERVICE_PATH));
    // Goes with this test should it end early (a failed start ends it at once).
    Program.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    Program.setReadChannel(QProcess::StandardError);
    Program.setArguments(QStringList{"--listen", "127.0.0.1:0", "--db", Folder.filePath("links.db")} + Extra);
    Program.start();
    if (!Program.waitForStarted()) qFatal("shortlink-service did not start");
    static const QRegularExpression Listening(QStringLiteral("listening on (http://[^ ,]+)"));
    QByteArray Said;
    while (FRoot.isEmpty() && Program.waitForReadyRead(10000)) {
      Said += Program.readAllStandardError();
      if (const QRegularExpressionMatch Match = Listening.match(QString::fromUtf8(Said)); Match.hasMatch())
        FRoot = Match.captured(1);
    }
    if (FRoot.isEmpty()) qFatal("shortlink-service did not say where it listens: %s", Said.constData());
  }

  QTemporaryDir Folder;
  QProcess Program;
  QString FRoot;
};

std::unique_ptr<TForm1> MakeForm(const QString& Root, bool VersionCheck = false) {
  auto Form = std::make_unique<TForm1>(Root.toStdU16String());
  auto* Timer1 = Form->findChild<QTimer*>("Timer1");
  if (VersionCheck)
    Timer1->setInterval(10);
  else
    Timer1->stop();
  Form->show();
  return Form;
}

// The reply's lines in the text box, without the empty one after a final line break (a reply the
// toolkit reads as UTF-8 comes back with one).
QStringList ReplyLines(const TForm1& Form) {
  QStringList Lines = MemoLines(Form);
  if (Lines.size() > 1 && Lines.last().isEmpty()) Lines.removeLast();
  return Lines;
}

// Pastes Lines into the text box and clicks the picture button; returns once the reply is shown.
void Send(const TForm1& Form, const QStringList& Lines) {
  Memo(Form)->setPlainText(Lines.join('\n'));
  ClickButton(Form);
}

// Where a short link leads: its status and its Location, percent-decoded. The redirect is not followed.
struct TVisit {
  int Status = 0;
  QString Location;
};
TVisit Visit(const QString& Link) {
  QNetworkAccessManager Manager;
  QNetworkRequest Request{QUrl(Link)};
  Request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  std::unique_ptr<QNetworkReply> Reply(Manager.get(Request));
  QEventLoop Loop;
  QObject::connect(Reply.get(), &QNetworkReply::finished, &Loop, &QEventLoop::quit);
  QTimer::singleShot(10000, &Loop, &QEventLoop::quit);
  if (!Reply->isFinished()) Loop.exec();
  return {Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
          QString::fromUtf8(QByteArray::fromPercentEncoding(Reply->rawHeader("Location")))};
}

}  // namespace

class TestWindowService : public QObject {
  Q_OBJECT
private slots:
  void cleanup() {
    for (QWidget* Widget : QApplication::topLevelWidgets())
      if (auto* Box = qobject_cast<QMessageBox*>(Widget)) Box->close();
    QCoreApplication::processEvents();
  }

  // Pasted addresses come back as short links, one a line in their order; each leads to its address,
  // and an address sent again, in the same batch or a later one, gets the same link.
  void ShortLinksThatRedirect() {
    TRealService Service;
    auto Form = MakeForm(Service.Root());
    const QString Query = QStringLiteral("http://example.com/a?b=1&c=2#top");
    const QString Chinese = QString::fromUtf16(u"https://例子.cn/网址 1");
    Send(*Form, {"  " + Query + "\t", "", Chinese, "ftp://example.com/file", Query});

    const QStringList Lines = ReplyLines(*Form);
    QVERIFY2(Lines.size() == 4, qPrintable(Lines.join(" | ")));
    const QRegularExpression ShortLink("^" + QRegularExpression::escape(Service.Root()) + "/[0-9A-Za-z]{7}$");
    QVERIFY2(ShortLink.match(Lines[0]).hasMatch(), qPrintable(Lines[0]));
    QVERIFY2(ShortLink.match(Lines[1]).hasMatch(), qPrintable(Lines[1]));
    QVERIFY(Lines[1] != Lines[0]);
    QCOMPARE(Lines[2], QString::fromUtf16(u"无效网址: ftp://example.com/file"));
    QCOMPARE(Lines[3], Lines[0]);
    QVERIFY(!VisibleBox("MessageBox"));

    for (const auto& [Link, Address] : {std::pair{Lines[0], Query}, std::pair{Lines[1], Chinese}}) {
      const TVisit Seen = Visit(Link);
      QCOMPARE(Seen.Status, 302);
      QCOMPARE(Seen.Location, Address);
    }

    Send(*Form, {Chinese});
    QCOMPARE(ReplyLines(*Form), QStringList{Lines[1]});
  }

  // The version check reads the service's version page: a newer client version shows the box.
  void VersionCheck_data() {
    QTest::addColumn<QString>("ClientVersion");
    QTest::addColumn<QString>("BoxText");  // empty: no box
    QTest::newRow("same version") << "1.0" << QString();
    QTest::newRow("newer version") << "1.2" << QString::fromUtf16(u"发现新的版本 Ver1.2 !");
  }
  void VersionCheck() {
    QFETCH(QString, ClientVersion);
    QFETCH(QString, BoxText);
    TRealService Service({"--client-version", ClientVersion});
    auto Form = MakeForm(Service.Root(), true);
    QTRY_VERIFY(!Form->findChild<QTimer*>("Timer1")->isActive() && Form->VersionChecksRunning() == 0);
    QTest::qWait(50);  // the box is shown from the window's own thread
    QMessageBox* Box = VisibleBox("VersionBox");
    QCOMPARE(Box ? Box->text() : QString(), BoxText);
  }

  // Once the service is gone the addresses stay and the window says the links could not be made.
  void ServiceDown() {
    TRealService Service;
    auto Form = MakeForm(Service.Root());
    Send(*Form, {"http://example.com/1"});
    QCOMPARE(ReplyLines(*Form).size(), 1);
    QVERIFY(ReplyLines(*Form).first().startsWith(Service.Root() + "/"));

    Service.Stop();
    Send(*Form, {" http://example.com/2 ", "http://example.com/3"});
    QCOMPARE(MemoLines(*Form), (QStringList{"http://example.com/2", "http://example.com/3"}));
    QMessageBox* Box = VisibleBox("MessageBox");
    QVERIFY(Box);
    QCOMPARE(Box->text(), FailedText + QString::fromUtf16(u"\n无法连接 ") + Service.Root().mid(7));
    QVERIFY(Memo(*Form)->isEnabled());
  }

  // A service that refuses this client's batches: the addresses stay, and the status is said.
  void RefusedByTheService() {
    TRealService Service({"--create-from", "10.0.0.0/8"});
    auto Form = MakeForm(Service.Root());
    Send(*Form, {"http://example.com/1"});
    QCOMPARE(MemoLines(*Form), QStringList{"http://example.com/1"});
    QMessageBox* Box = VisibleBox("MessageBox");
    QVERIFY(Box);
    QCOMPARE(Box->text(), FailedText + QString::fromUtf16(u"\n服务器返回 HTTP 403"));
  }

  // The service behind nginx over TLS: the window trusting the test authority gets https:// short
  // links; one that does not trust it keeps the addresses and says that the certificate is not trusted.
  void BehindNginxOverTls() {
    if (!TNginxTlsFront::Available()) QSKIP("nginx is not installed");
    const uint16_t Port = TNginxTlsFront::FreePort();
    const QString Public = QStringLiteral("https://127.0.0.1:%1").arg(Port);
    TRealService Service({"--public-url", Public, "--trust-proxy", "127.0.0.1"});
    TNginxTlsFront Front(Service.Port(), Port);
    QCOMPARE(QString::fromStdString(Front.Url()), Public);

    auto Trusting = MakeForm(Public);
    TIdSSLIOHandlerSocketOpenSSL Certificates;
    Certificates.CAFile = TTestCertificates::Get().CaFile;
    Trusting->SetCertificates(Certificates);
    Send(*Trusting, {"http://example.com/tls"});
    const QStringList Lines = ReplyLines(*Trusting);
    QVERIFY2(Lines.size() == 1 && QRegularExpression("^" + QRegularExpression::escape(Public) + "/[0-9A-Za-z]{7}$")
                                      .match(Lines[0]).hasMatch(),
             qPrintable(Lines.join(" | ")));
    QVERIFY(!VisibleBox("MessageBox"));

    auto Doubting = MakeForm(Public);
    Send(*Doubting, {" http://example.com/a ", "http://example.com/b"});
    QCOMPARE(MemoLines(*Doubting), (QStringList{"http://example.com/a", "http://example.com/b"}));
    QMessageBox* Box = VisibleBox("MessageBox");
    QVERIFY(Box);
    QVERIFY2(Box->text().contains("certificate not trusted") && Box->text().contains("--ca-certificate"),
             qPrintable(Box->text()));
  }
};

QTEST_MAIN(TestWindowService)
#include "tst_window_service.moc"
