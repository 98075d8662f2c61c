// The text rules of the window and the version check, called as the window calls them: URL encoding
// of one address, the bulk request's body from the text box's lines, the reply as the text box shows
// it, the version page's title and the version order.
#include <QTextDocument>
#include <QtTest>

#include "app/BatchText.h"
#include "common/BatchBody.h"
#include "common/CommonUnit.h"
#include "platform/SysUtils.h"

namespace {
std::u16string U(const QString& Text) { return Text.toStdU16String(); }
QString Q(const std::u16string& Text) { return QString::fromStdU16String(Text); }

QString Encoded(const QString& Line) {
  std::u16string Out;
  AppendBatchLine(Out, U(Line));
  return Q(Out);
}
}  // namespace

class TestBatchText : public QObject {
  Q_OBJECT
private slots:
  void AppendBatchLine_data() {
    QTest::addColumn<QString>("Line");
    QTest::addColumn<QString>("Encoded");
    // Characters kept as they are.
    QTest::newRow("letters, digits") << "AZaz09" << "AZaz09";
    QTest::newRow("kept punctuation") << "!$'()*-.@_" << "!$'()*-.@_";
    // A blank is a plus sign; every other ASCII character is %XX, upper-case hex.
    QTest::newRow("blank") << "a b" << "a+b";
    QTest::newRow("address parts") << "a:b/c?d=e&f#g" << "a%3Ab%2Fc%3Fd%3De%26f%23g";
    QTest::newRow("tilde") << "~" << "%7E";
    QTest::newRow("percent") << "%" << "%25";
    QTest::newRow("typed %0A stays text") << "%0A" << "%250A";
    QTest::newRow("plus, comma, quote") << "+,\"" << "%2B%2C%22";
    QTest::newRow("brackets and others") << "[\\]^`{|};<>" << "%5B%5C%5D%5E%60%7B%7C%7D%3B%3C%3E";
    QTest::newRow("control characters") << QString::fromUtf16(u"\x01\t\x7f") << "%01%09%7F";
    // Units from 128 up: their UTF-8 bytes.
    QTest::newRow("Chinese") << QString::fromUtf16(u"网址") << "%E7%BD%91%E5%9D%80";
    QTest::newRow("Latin-1") << QString::fromUtf16(u"é") << "%C3%A9";
    QTest::newRow("no-break space") << QString::fromUtf16(u"\u00a0") << "%C2%A0";
    // Outside the code page that used to be in the way: sent whole, a surrogate pair as 4 bytes.
    QTest::newRow("emoji") << QString::fromUtf16(u"a\U0001F600b") << "a%F0%9F%98%80b";
    QTest::newRow("two emoji") << QString::fromUtf16(u"\U0001F600\U0001F44D") << "%F0%9F%98%80%F0%9F%91%8D";
    QTest::newRow("Korean") << QString::fromUtf16(u"한") << "%ED%95%9C";
    QTest::newRow("lone surrogate") << QString::fromUtf16(u"a\xD800") << "a%EF%BF%BD";
    QTest::newRow("high surrogate before a letter") << QString::fromUtf16(u"\xD800x") << "%EF%BF%BDx";
    QTest::newRow("pair reversed") << QString::fromUtf16(u"\xDC00\xD800") << "%EF%BF%BD%EF%BF%BD";
    QTest::newRow("3-byte next to 2-byte") << QString::fromUtf16(u"\u0800\u07FF") << "%E0%A0%80%DF%BF";
    QTest::newRow("empty") << "" << "";
  }
  void AppendBatchLine() {
    QFETCH(QString, Line);
    QFETCH(QString, Encoded);
    QCOMPARE(::Encoded(Line), Encoded);
    // Appended after what is there already.
    std::u16string Out = u"x%0A";
    ::AppendBatchLine(Out, U(Line));
    QCOMPARE(Q(Out), "x%0A" + Encoded);
  }

  // The size that the body is reserved with ahead of encoding.
  void BatchLineSize_data() { AppendBatchLine_data(); }
  void BatchLineSize() {
    QFETCH(QString, Line);
    QFETCH(QString, Encoded);
    QCOMPARE(::BatchLineSize(U(Line)), size_t(Encoded.size()));
  }

  // The body from the text box's lines, trimmed as they are read.
  void BuildBatchBody_data() {
    QTest::addColumn<QString>("Typed");
    QTest::addColumn<QString>("Body");
    QTest::newRow("three lines, one empty") << "a b\n\nc" << "multiurl=a+b%0Ac&access_type=web";
    QTest::newRow("one address, no separator")
        << "http://x.cn/a?b=1" << "multiurl=http%3A%2F%2Fx.cn%2Fa%3Fb%3D1&access_type=web";
    QTest::newRow("empty lines around") << "\na\n\n\nb\n" << "multiurl=a%0Ab&access_type=web";
    QTest::newRow("blanks, tabs and controls around")
        << QString::fromUtf16(u" \ta b\x01\t\n\x1f c \u00a0") << QString::fromUtf16(u"multiurl=a+b%0Ac+%C2%A0&access_type=web");
    QTest::newRow("typed %0A is no separator") << "x%0Ay\nz" << "multiurl=x%250Ay%0Az&access_type=web";
    QTest::newRow("Chinese and emoji") << QString::fromUtf16(u"网址\n\U0001F600")
                                       << "multiurl=%E7%BD%91%E5%9D%80%0A%F0%9F%98%80&access_type=web";
    QTest::newRow("blank lines only") << " \n\t\n   " << "";
    QTest::newRow("empty box") << "" << "";
  }
  void BuildBatchBody() {
    QFETCH(QString, Typed);
    QFETCH(QString, Body);
    QTextDocument Lines;
    Lines.setPlainText(Typed);
    QCOMPARE(Q(::BuildBatchBody(Lines)), Body);
  }

  // The reply as the text box shows it.
  void ReplyToMemoText_data() {
    QTest::addColumn<QString>("Reply");
    QTest::addColumn<QString>("Shown");
    QTest::newRow("LF lines") << "a\nb\n" << "a\r\nb\r\n";
    QTest::newRow("CR LF stays one line break") << "a\r\nb\r\n" << "a\r\nb\r\n";
    QTest::newRow("mixed") << "a\r\nb\nc\r" << "a\r\nb\r\nc\r";
    QTest::newRow("no line break") << "abc" << "abc";
    QTest::newRow("empty lines") << "\n\n" << "\r\n\r\n";
    QTest::newRow("empty") << "" << "";
  }
  void ReplyToMemoText() {
    QFETCH(QString, Reply);
    QFETCH(QString, Shown);
    QCOMPARE(::ReplyToMemoText(U(Reply)), Shown);
  }

  void ParseVersionTitle_data() {
    QTest::addColumn<QString>("Page");
    QTest::addColumn<QString>("Version");
    QTest::newRow("1.0") << "<html><head><title>1.0</title></head></html>" << "1.0";
    QTest::newRow("1.2") << "<title>1.2</title>" << "1.2";
    QTest::newRow("attributes and blanks") << "<head><title lang=\"zh\">  2.0 \r\n</title>" << "2.0";
    QTest::newRow("no </title") << "<title>3.1\r\n<body>x" << "3.1\r\n<body>x";
    QTest::newRow("</title before >") << "<title</title>9" << "";
    QTest::newRow("upper-case TITLE") << "<TITLE>2.0</TITLE>" << Q(std::u16string(ProgramVersion));
    QTest::newRow("no title at all") << "" << Q(std::u16string(ProgramVersion));
    QTest::newRow("first title wins") << "<title>1.5</title><title>9</title>" << "1.5";
    QTest::newRow("no > at all") << "<title 2.0" << "2.0";
  }
  void ParseVersionTitle() {
    QFETCH(QString, Page);
    QFETCH(QString, Version);
    QCOMPARE(Q(::ParseVersionTitle(U(Page))), Version);
  }

  void IsNewerVersion_data() {
    QTest::addColumn<QString>("Version");
    QTest::addColumn<bool>("Newer");
    for (const char* Newer : {"1.1", "1.0.1", "1.10", "2", "10", "1.0a", "9"})
      QTest::newRow(Newer) << Newer << true;
    for (const char* NotNewer : {"1.0", "0.9", "", "1", "1.", "0"})
      QTest::newRow(NotNewer[0] ? NotNewer : "(empty)") << NotNewer << false;
    // Sorts after "1.0" but is a word: a login or error page, not a version.
    QTest::newRow("word") << "Login" << false;
    QTest::newRow("Chinese word") << QString::fromUtf16(u"登录") << false;
    QTest::newRow("404 page") << "Not Found" << false;
  }
  void IsNewerVersion() {
    QFETCH(QString, Version);
    QFETCH(bool, Newer);
    QCOMPARE(::IsNewerVersion(U(Version)), Newer);
  }
};

QTEST_MAIN(TestBatchText)
#include "tst_batchtext.moc"
