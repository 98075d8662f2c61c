#include "app/Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "app/BatchText.h"
#include "common/BatchBody.h"
#include "common/CommonUnit.h"
#include "platform/SysUtils.h"
#include "web/MyHTMLUnit.h"
#include "web/download/Download.h"

namespace {

constexpr char16_t Caption[] = u"yeb短网址批量生成";
constexpr char16_t CaptionVersionPart[] = u" 版本号 Ver";
const QColor ButtonFace(0xf0, 0xf0, 0xf0);
const QColor WindowColour(0xff, 0xff, 0xff);
// Time given to trimming lines at each turn of the waiting hook, which comes every 25 ms or so.
constexpr int TrimSliceMs = 4;

QString Q(std::u16string_view Text) {
  return QString(reinterpret_cast<const QChar*>(Text.data()), static_cast<qsizetype>(Text.size()));
}

// Tahoma and Verdana where installed, else the close sans-serif DejaVu Sans; Chinese from a CJK font.
QFont MakeFont(const QString& Family, int PixelSize, bool Bold = false) {
  QFont Font;
  Font.setFamilies({Family, QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei"),
                    QStringLiteral("Noto Sans CJK SC")});
  Font.setPixelSize(PixelSize);
  Font.setBold(Bold);
  return Font;
}

QLabel* MakeLabel(QWidget* Parent, const char* Name, QRect Geometry) {
  auto* Label = new QLabel(Parent);
  Label->setObjectName(QLatin1String(Name));
  Label->setGeometry(Geometry);
  return Label;
}

// The banner with the faint copy of the host name that lies under Label2: the same text in the same
// font, two pixels right and down, in a white that lets the blue through.
QPixmap BannerWithFaintHost(QPixmap Banner, const QLabel& HostLabel) {
  QPainter Painter(&Banner);
  Painter.setFont(HostLabel.font());
  Painter.setPen(QColor(255, 255, 255, 55));
  Painter.drawText(HostLabel.geometry().translated(2, 2), static_cast<int>(HostLabel.alignment()), HostLabel.text());
  return Banner;
}

QLabel* MakePicture(QWidget* Parent, const char* Name, QRect Geometry, const QString& Resource) {
  QLabel* Picture = MakeLabel(Parent, Name, Geometry);
  Picture->setPixmap(QPixmap(Resource));  // drawn unscaled from the top left corner
  Picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return Picture;
}

// Trims the lines of the text box where they stand, from Block up to To (to the end when To is not
// valid) or until Deadline; returns the first line not reached (not valid once the end is). Only the
// lines that change are edited, all those of one call in one edit block, so that the box lays itself
// out once a call rather than once a line; the undo history goes, as when the whole text is set.
QTextBlock TrimLines(QTextBlock Block, const QTextBlock& To = QTextBlock(),
                     QDeadlineTimer Deadline = QDeadlineTimer(QDeadlineTimer::Forever)) {
  // Opened at the first line that changes, closed on every way out.
  struct TEdit {
    QTextCursor Cursor;
    bool Open = false, Undo = false;
    explicit TEdit(const QTextBlock& Block) : Cursor(Block) {}
    void Remove(int From, int Length) {
      if (!Open) {
        Open = true;
        Undo = Cursor.document()->isUndoRedoEnabled();
        Cursor.document()->setUndoRedoEnabled(false);
        Cursor.beginEditBlock();
      }
      Cursor.setPosition(From);
      Cursor.setPosition(From + Length, QTextCursor::KeepAnchor);
      Cursor.removeSelectedText();
    }
    ~TEdit() {
      if (!Open) return;
      Cursor.endEditBlock();
      Cursor.document()->setUndoRedoEnabled(Undo);
    }
  };
  if (!Block.isValid()) return Block;
  TEdit Edit(Block);
  for (unsigned Count = 1; Block.isValid() && Block != To; Block = Block.next(), ++Count) {
    if (Count % 64 == 0 && Deadline.hasExpired()) break;
    // The block's raw text: every character as typed (the plain-text view turns no-break spaces into
    // blanks).
    const QString Line = Block.text();
    const std::u16string_view Whole = Utf16View(Line), Trimmed = TrimView(Whole);
    if (Trimmed.size() == Whole.size()) continue;
    const int Start = Block.position();
    const int Leading = static_cast<int>(Trimmed.data() - Whole.data());
    const int Kept = Leading + static_cast<int>(Trimmed.size());
    // The tail first, so that the head still starts at Start.
    if (Kept < Line.size()) Edit.Remove(Start + Kept, static_cast<int>(Line.size()) - Kept);
    if (Leading > 0) Edit.Remove(Start, Leading);
  }
  return Block;
}

}  // namespace

// What the version-check thread reaches the window through: cleared when the window goes, so that a
// check finishing later finds nobody to tell.
struct TForm1::TVersionRelay {
  std::mutex Lock;
  TForm1* Form = nullptr;
  std::atomic<int> Running{0};
};

TForm1::TForm1(std::u16string AServiceRoot, QWidget* Parent)
    : QWidget(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      FServiceRoot(std::move(AServiceRoot)),
      FVersionRelay(std::make_shared<TVersionRelay>()) {
  Q_INIT_RESOURCE(shortlink);  // the pictures live in this static library
  FVersionRelay->Form = this;
  CreateControls();
  FormCreate();
}

TForm1::~TForm1() {
  std::lock_guard<std::mutex> Guard(FVersionRelay->Lock);
  FVersionRelay->Form = nullptr;
}

int TForm1::VersionChecksRunning() const { return FVersionRelay->Running.load(); }

void TForm1::CreateControls() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(Q(Caption));
  setWindowIcon(QIcon(QStringLiteral(":/app.ico")));
  setFixedSize(582, 414);
  setFont(MakeFont(QStringLiteral("Tahoma"), 11));
  QPalette Colours = palette();
  Colours.setColor(QPalette::Window, ButtonFace);
  setPalette(Colours);
  setAutoFillBackground(true);
  setMouseTracking(true);

  Label4 = MakeLabel(this, "Label4", QRect(0, 58, 582, 36));
  Label4->setText(QStringLiteral("   一行一个网址"));
  Label4->setFont(MakeFont(QStringLiteral("Tahoma"), 16));
  Label4->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QPalette White = Label4->palette();
  White.setColor(QPalette::Window, WindowColour);
  Label4->setPalette(White);
  Label4->setAutoFillBackground(true);

  CreateButton();

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setGeometry(8, 101, 566, 261);
  Memo1->setFont(MakeFont(QStringLiteral("Verdana"), 13));
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setTabChangesFocus(true);
  Memo1->installEventFilter(this);  // Tab when no other control takes the focus

  CreateBanner();

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);

  setTabOrder(Memo1, Panel1);
  Memo1->setFocus();

  // Placed at the centre of the screen.
  if (const QScreen* Screen = QGuiApplication::primaryScreen())
    move(Screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

// The picture button: the hover picture at the bottom, the normal one over it, and the transparent
// click area Label1 on top.
void TForm1::CreateButton() {
  Image3 = MakePicture(this, "Image3", QRect(16, 369, 129, 37), QStringLiteral(":/button_hover.jpg"));
  Image2 = MakePicture(this, "Image2", QRect(16, 368, 129, 37), QStringLiteral(":/button.jpg"));
  Label1 = MakeLabel(this, "Label1", QRect(19, 368, 125, 38));
  Label1->installEventFilter(this);
}

void TForm1::CreateBanner() {
  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(0, 0, 582, 58);
  Panel1->setAutoFillBackground(true);
  Panel1->setMouseTracking(true);

  Image1 = MakePicture(Panel1, "Image1", QRect(0, 0, 582, 58), QStringLiteral(":/banner.jpg"));

  // Sized to its text, like a label that sizes itself to its caption.
  Label2 = MakeLabel(Panel1, "Label2", QRect(19, 22, 62, 18));
  Label2->setFont(MakeFont(QStringLiteral("Verdana"), 16, true));
  QPalette WhiteText = Label2->palette();
  WhiteText.setColor(QPalette::WindowText, Qt::white);
  Label2->setPalette(WhiteText);
  Label2->setText(QUrl(Q(FServiceRoot)).host());
  Label2->adjustSize();
  Image1->setPixmap(BannerWithFaintHost(Image1->pixmap(), *Label2));

  Label3 = MakeLabel(Panel1, "Label3", QRect(464, 10, 110, 32));
  Label3->setCursor(Qt::PointingHandCursor);
  Label3->installEventFilter(this);
}

void TForm1::FormCreate() {
  FMyHTML = std::make_unique<TMyHTML>();
  // While a request waits on the network the window keeps handling its events: it repaints, moves and
  // can be closed. The busy state keeps a second click and edits out meanwhile.
  FMyHTML->SetIdleHook([this] {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    TrimSomeLines();
  });
  setWindowTitle(windowTitle() + Q(CaptionVersionPart) + Q(ProgramVersion));
  QCoreApplication::setApplicationName(windowTitle());  // the application title
  Memo1->clear();
  Timer1->start();
}

bool TForm1::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == Memo1) {
    // Tab and Shift+Tab pass the focus on. The text box does so itself only when another control takes
    // the focus; here none may, and it would then type the tab into the addresses.
    if (Event->type() == QEvent::KeyPress) {
      const auto* Key = static_cast<QKeyEvent*>(Event);
      const bool Plain = !(Key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
      if (Plain && (Key->key() == Qt::Key_Tab || Key->key() == Qt::Key_Backtab)) {
        focusNextPrevChild(Key->key() == Qt::Key_Tab && !(Key->modifiers() & Qt::ShiftModifier));
        return true;
      }
    }
  } else if (Watched == Label1) {
    switch (Event->type()) {
      case QEvent::Enter:
        Label1MouseEnter();
        break;
      case QEvent::Leave:
        Label1MouseLeave();
        break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        Label1MouseDown();
        if (static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) FLabel1Pressed = true;
        return true;
      case QEvent::MouseButtonRelease: {
        const auto* Mouse = static_cast<QMouseEvent*>(Event);
        const bool Click = FLabel1Pressed && Mouse->button() == Qt::LeftButton &&
                           Label1->rect().contains(Mouse->position().toPoint());
        FLabel1Pressed = false;
        if (Click) Label1Click();
        return true;
      }
      default:
        break;
    }
  } else if (Watched == Label3) {
    if (Event->type() == QEvent::MouseButtonPress) {
      FLabel3Pressed = static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton;
      return true;
    }
    if (Event->type() == QEvent::MouseButtonRelease) {
      const auto* Mouse = static_cast<QMouseEvent*>(Event);
      const bool Click = FLabel3Pressed && Mouse->button() == Qt::LeftButton &&
                         Label3->rect().contains(Mouse->position().toPoint());
      FLabel3Pressed = false;
      if (Click) Label3Click();
      return true;
    }
  }
  return QWidget::eventFilter(Watched, Event);
}

void TForm1::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  RaiseLabel1();
}

void TForm1::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  RaiseLabel1();
}

void TForm1::changeEvent(QEvent* Event) {
  QWidget::changeEvent(Event);
  if (Event->type() == QEvent::ActivationChange && isActiveWindow()) RaiseLabel1();
}

void TForm1::enterEvent(QEnterEvent* Event) {
  QWidget::enterEvent(Event);
  RaiseLabel1();
}

void TForm1::mouseMoveEvent(QMouseEvent* Event) {
  QWidget::mouseMoveEvent(Event);
  RaiseLabel1();
}

// The program keeps no state, so closing ends it at once, even while a version message is still open.
// During a bulk request this thread is inside the toolkit's download (its waiting hook is what delivered
// this close), and the transfer cannot be unwound from here: the window goes away and the process ends
// without returning into the download. A version check that may still be running is not waited for
// either.
void TForm1::closeEvent(QCloseEvent* Event) {
  QWidget::closeEvent(Event);
  if (!FRequestRunning) {
    QCoreApplication::quit();
    return;
  }
  hide();
  std::fflush(nullptr);
  std::_Exit(0);
}

void TForm1::RaiseLabel1() { Label1->raise(); }

void TForm1::Label1MouseEnter() {
  if (!Label1->isEnabled()) return;
  Image3->raise();
  Label1->raise();
}

void TForm1::Label1MouseLeave() {
  if (!Label1->isEnabled()) return;
  Image2->raise();
  Label1->raise();
}

void TForm1::Label1MouseDown() {
  if (!Label1->isEnabled()) return;
  Image2->raise();
  Label1->raise();
}

void TForm1::Label1Click() {
  if (!Label1->isEnabled()) return;  // a request is already running
  Label1->setEnabled(false);
  Label1->repaint();
  Memo1->setEnabled(false);
  Memo1->repaint();

  bool Failed = false;
  QString WhatFailed;  // the failure message's second line
  std::string TlsFailure;  // why a TLS connection to the service failed, when that is what failed
  try {
    // The lines in view are trimmed at once; the rest while the request waits (a slice at each
    // turn of the waiting hook), and whatever is left once it is over unless the reply replaces it.
    // Trimming a big batch whole costs about as much as setting the reply, and before the request it
    // would be time spent on lines that cannot be seen: the box is disabled and does not scroll.
    TrimLinesInView();
    FUntrimmed = Memo1->document()->firstBlock();
    std::u16string Body = BuildBatchBody(*Memo1->document());

    if (Body.empty()) {
      FinishTrimming();
      ShowMessage(QStringLiteral("请先输入正常的网址!"));
    } else {
      FRequestRunning = true;
      TDownloadRequest Request;
      Request.Url = FServiceRoot + std::u16string(BatchRequestPath);
      Request.Referer = FServiceRoot + std::u16string(BatchRefererPath);
      Request.Post = std::move(Body);  // tens of megabytes, not needed for the reply
      TDownloadResult Result = FMyHTML->Download(Request);
      FRequestRunning = false;
      std::u16string().swap(Request.Post);
      std::u16string Reply = std::move(Result.Body);
      if (!Result.Ok() || !IsShortLinkList(Reply)) {
        Failed = true;  // the addresses stay in the text box
        WhatFailed = FailureDetail(Result.Status, !Result.Ok(), FServiceRoot);
        if (IsTlsFailure(Result.Error)) TlsFailure = Result.Error;
      } else {
        QString Text = ReplyToMemoText(Reply);
        std::u16string().swap(Reply);
        FUntrimmed = QTextBlock();  // replaced by the reply
        Memo1->setPlainText(Text);
      }
    }
  } catch (...) {
    FRequestRunning = false;
    Failed = true;
  }

  if (Failed) FinishTrimming();
  Label1->setEnabled(true);
  Memo1->setEnabled(true);
  if (Failed && !TlsFailure.empty())
    ShowMessage(QStringLiteral("短网址生成失败：无法验证短网址服务的证书（%1）。请检查服务地址，或用 --ca-certificate 指定签发它的证书机构。")
                    .arg(QString::fromStdString(TlsFailure)));
  else if (Failed)
    ShowMessage(QStringLiteral("短网址生成失败，请稍后再试!") + (WhatFailed.isEmpty() ? QString() : "\n" + WhatFailed));
}

// The lines on screen, with a screenful to spare on either side.
void TForm1::TrimLinesInView() {
  const QScrollBar* Bar = Memo1->verticalScrollBar();
  const int Top = Bar->value(), Page = std::max(Bar->pageStep(), 64);
  const QTextDocument& Document = *Memo1->document();
  TrimLines(Document.findBlockByLineNumber(std::max(Top - Page, 0)),
            Document.findBlockByLineNumber(Top + 2 * Page));
}

// A slice of the lines not trimmed yet, while the request waits.
void TForm1::TrimSomeLines() {
  if (FUntrimmed.isValid())
    FUntrimmed = TrimLines(FUntrimmed, QTextBlock(), QDeadlineTimer(TrimSliceMs, Qt::PreciseTimer));
}

// All lines not trimmed yet. Runs on the way out of a click, where nothing may escape.
void TForm1::FinishTrimming() {
  try {
    TrimLines(std::exchange(FUntrimmed, QTextBlock()));
  } catch (...) {
  }
}

void TForm1::Label3Click() {
  try {
    QDesktopServices::openUrl(QUrl(Q(FServiceRoot + u"/")));
  } catch (...) {
  }
}

void TForm1::Timer1Timer() {
  Timer1->stop();
  StartVersionCheck();
}

void TForm1::SetCertificates(const TIdSSLIOHandlerSocketOpenSSL& Certificates) {
  FCertificates = std::make_unique<TIdSSLIOHandlerSocketOpenSSL>(Certificates);
  TTlsSettings Tls;
  Tls.Certificates = Certificates;
  FMyHTML->SetTls(Tls);
}

void TForm1::StartVersionCheck() {
  auto* Check = new TCheckVer(FServiceRoot);
  if (FCertificates) Check->SetCertificates(*FCertificates);
  std::shared_ptr<TVersionRelay> Relay = FVersionRelay;
  Check->SetOnChecked([Relay](void* Sender, const std::u16string& msgText, int32_t msgInt1) {
    std::lock_guard<std::mutex> Guard(Relay->Lock);
    if (Relay->Form) Relay->Form->VersionChecked(Sender, msgText, msgInt1);
  });
  Check->SetOnTerminate([Relay](void*) { --Relay->Running; });
  ++Relay->Running;
  Check->Start();
}

// Runs in the checking thread: it touches no control and hands the message box to the window's thread.
void TForm1::VersionChecked(void*, const std::u16string& msgText, int32_t) {
  if (!IsNewerVersion(msgText)) return;
  QMetaObject::invokeMethod(this, [this, Version = Q(msgText)] { ShowVersionBox(Version); },
                            Qt::QueuedConnection);
}

void TForm1::ShowVersionBox(const QString& Version) {
  auto* Box = new QMessageBox(QMessageBox::Information, QStringLiteral("提示:"),
                              QStringLiteral("发现新的版本 Ver") + Version + QStringLiteral(" !"), QMessageBox::Ok);
  Box->setObjectName(QStringLiteral("VersionBox"));
  Box->setTextFormat(Qt::PlainText);
  Box->setAttribute(Qt::WA_DeleteOnClose);
  // It waits for the user without holding up the window: the window stays usable while it is open,
  // and closing the window ends the program with the box still open.
  Box->setWindowModality(Qt::NonModal);
  Box->show();
}

// The simple message box: the text, one OK button, no icon, the application title as caption.
void TForm1::ShowMessage(const QString& Text) {
  auto* Box = new QMessageBox(QMessageBox::NoIcon, QCoreApplication::applicationName(), Text, QMessageBox::Ok, this);
  Box->setObjectName(QStringLiteral("MessageBox"));
  Box->setTextFormat(Qt::PlainText);
  Box->setAttribute(Qt::WA_DeleteOnClose);
  Box->setWindowModality(Qt::ApplicationModal);
  Box->show();
}
