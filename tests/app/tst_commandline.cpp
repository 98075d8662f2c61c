// The window program's command line: which service addresses --service takes, and the program itself
// answering --version, --help and bad options (without a display), and talking to the service it is
// given.
#include <QProcess>
#include <QtTest>

#include "ProjectVersion.h"
#include "app/CommandLine.h"
#include "support/ScriptedHttpServer.h"

namespace {

// The program with no display at all: what it prints must come before it needs one.
struct TRun {
  int ExitCode = -1;
  QString Out, Err;
};
TRun RunHeadless(const QStringList& Arguments) {
  QProcess Program;
  QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
  for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) Environment.remove(Name);
  Program.setProcessEnvironment(Environment);
  Program.start(QStringLiteral(SHORTLINK_BATCH_PATH), Arguments);
  if (!Program.waitForFinished(20000)) {
    Program.kill();
    Program.waitForFinished();
    return {};
  }
  return {Program.exitStatus() == QProcess::NormalExit ? Program.exitCode() : -1,
          QString::fromLocal8Bit(Program.readAllStandardOutput()), QString::fromLocal8Bit(Program.readAllStandardError())};
}

}  // namespace

class TestCommandLine : public QObject {
  Q_OBJECT
private slots:
  void ServiceRootOf_data() {
    QTest::addColumn<QString>("Url");
    QTest::addColumn<QString>("Root");  // empty: refused
    // Taken, in the form paths are joined to.
    QTest::newRow("address and port") << "http://127.0.0.1:8517" << "http://127.0.0.1:8517";
    QTest::newRow("host name") << "http://s.example.com" << "http://s.example.com";
    QTest::newRow("one slash at the end") << "http://127.0.0.1:8517/" << "http://127.0.0.1:8517";
    QTest::newRow("upper case") << "HTTP://Links.Example.ORG:80" << "http://links.example.org:80";
    QTest::newRow("IPv6") << "http://[::1]:9000" << "http://[::1]:9000";
    QTest::newRow("international host") << QString::fromUtf16(u"http://短.cn") << "http://xn--s7y.cn";
    QTest::newRow("https") << "https://s.example.com" << "https://s.example.com";
    QTest::newRow("https, upper case and a port") << "HTTPS://S.Example.com:8443/" << "https://s.example.com:8443";
    // Refused: anything but http(s)://host[:port].
    for (const char* Bad : {"", "127.0.0.1:8517", "ftp://s.example.com", "http://", "https://", "https:/s.example.com",
                            "https://s.example.com/short",
                            "http:///x", "http://user:secret@s.example.com", "http://s.example.com/short",
                            "http://s.example.com//", "http://s.example.com?a=1", "http://s.example.com#top",
                            "http://s.example.com:0", "http://s.example.com:65536", "http://s.example.com:port",
                            " http://s.example.com", "http://s.example.com\n", "http://s example.com"})
      QTest::newRow(Bad[0] ? Bad : "(empty)") << Bad << QString();
  }
  void ServiceRootOf() {
    QFETCH(QString, Url);
    QFETCH(QString, Root);
    QCOMPARE(::ServiceRootOf(Url).value_or(QString()), Root);
  }

  void Version() {
    const TRun Run = RunHeadless({"--version"});
    QCOMPARE(Run.ExitCode, 0);
    QCOMPARE(Run.Out, QStringLiteral("shortlink-batch " PROJECT_VERSION_TEXT "\n"));
    QCOMPARE(Run.Err, QString());
  }

  void Help() {
    for (const char* Option : {"--help", "-h"}) {
      const TRun Run = RunHeadless({Option});
      QCOMPARE(Run.ExitCode, 0);
      QVERIFY2(Run.Out.contains("Usage: shortlink-batch [OPTIONS]"), qPrintable(Run.Out));
      QVERIFY(Run.Out.contains("--service URL"));
      QVERIFY(Run.Out.contains("--version"));
    }
  }

  // A bad command line: exit code 2 and one line on stderr that names the fault.
  void BadCommandLine_data() {
    QTest::addColumn<QStringList>("Arguments");
    QTest::addColumn<QString>("Says");
    const QString Takes = "shortlink-batch: --service takes an http://host[:port] or https://host[:port] address ";
    QTest::newRow("ftp") << QStringList{"--service", "ftp://s.example.com"} << Takes + "(got ftp://s.example.com)";
    QTest::newRow("path") << QStringList{"--service", "http://127.0.0.1:8517/x"} << Takes + "(got http://127.0.0.1:8517/x)";
    QTest::newRow("no scheme") << QStringList{"--service=127.0.0.1:8517"} << Takes + "(got 127.0.0.1:8517)";
    QTest::newRow("no value") << QStringList{"--service"} << Takes + "(none given)";
    QTest::newRow("no such authority file") << QStringList{"--ca-certificate", "/nonexistent/ca.pem"}
                                            << "--ca-certificate takes a readable PEM file of certificates";
    QTest::newRow("no certificate in it") << QStringList{"--ca-certificate", "/proc/version"}
                                          << "--ca-certificate takes a readable PEM file of certificates";
  }
  void BadCommandLine() {
    QFETCH(QStringList, Arguments);
    QFETCH(QString, Says);
    const TRun Run = RunHeadless(Arguments);
    QCOMPARE(Run.ExitCode, 2);
    QCOMPARE(Run.Out, QString());
    QVERIFY2(Run.Err.startsWith("shortlink-batch: ") && Run.Err.endsWith('\n') && Run.Err.count('\n') == 1,
             qPrintable(Run.Err));
    QVERIFY2(Run.Err.contains(Says), qPrintable(Run.Err));
  }

  // Options of its own are checked once the window system has taken its options out.
  void UnknownOption() {
    QProcess Program;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert("QT_QPA_PLATFORM", "offscreen");
    Program.setProcessEnvironment(Environment);
    Program.start(QStringLiteral(SHORTLINK_BATCH_PATH), {"-platform", "offscreen", "--servce", "http://127.0.0.1:1"});
    QVERIFY(Program.waitForFinished(20000));
    QCOMPARE(Program.exitCode(), 2);
    const QString Err = QString::fromLocal8Bit(Program.readAllStandardError());
    QVERIFY2(Err.contains("shortlink-batch: unknown option --servce (did you mean --service?)\n"), qPrintable(Err));
  }

  // --service points the running window at another service than the compiled one: its version check
  // asks that service, a second after start.
  void ServiceOption() {
    ScriptedHttpServer Service;
    Service.Script("/tj.html", ScriptedReply::Make("HTTP/1.1 200 OK", "Content-Type: text/html\r\n",
                                                   "<title>1.0</title>"));
    QProcess Program;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert("QT_QPA_PLATFORM", "offscreen");
    Program.setProcessEnvironment(Environment);
    Program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Program.start(QStringLiteral(SHORTLINK_BATCH_PATH), {"--service", QString::fromStdString(Service.Url("/"))});
    QVERIFY(Program.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!Service.Requests().empty(), 15000);
    QCOMPARE(Program.state(), QProcess::Running);
    Program.kill();
    Program.waitForFinished();
    QCOMPARE(Service.Requests()[0].Target, std::string("/tj.html"));
  }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
