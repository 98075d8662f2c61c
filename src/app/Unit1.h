// The program's one window: a text box for the addresses, the picture button that sends them to the
// short-link service in one bulk request, the banner with the hot spot to the service's home page, and
// the timer that starts the background version check.
#pragma once

#include <QTextBlock>
#include <QWidget>
#include <memory>
#include <string>

class QLabel;
class QPlainTextEdit;
class QTimer;
class TMyHTML;
class TIdSSLIOHandlerSocketOpenSSL;

class TForm1 : public QWidget {
  Q_OBJECT
public:
  // AServiceRoot: scheme and host of the short-link service, e.g. "http://s.example.com".
  explicit TForm1(std::u16string AServiceRoot, QWidget* Parent = nullptr);
  ~TForm1() override;

  // The certificate rules of an https:// service, for the bulk request and the version check: the
  // system's store unless told otherwise.
  void SetCertificates(const TIdSSLIOHandlerSocketOpenSSL& Certificates);

  // Version checks started by this window whose thread has not finished yet.
  int VersionChecksRunning() const;

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  void enterEvent(QEnterEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

private:
  friend class TForm1TestAccess;  // lets the window's tests read its private state
  struct TVersionRelay;

  void CreateControls();
  void CreateButton();
  void CreateBanner();
  void FormCreate();

  void RaiseLabel1();  // FormActivate, FormShow, FormResize, FormMouseEnter, FormMouseMove
  void Label1MouseEnter();
  void Label1MouseLeave();
  void Label1MouseDown();
  void Label1Click();
  void Label3Click();
  void Timer1Timer();
  void StartVersionCheck();
  void VersionChecked(void* Sender, const std::u16string& msgText, int32_t msgInt1);
  void ShowVersionBox(const QString& Version);
  void ShowMessage(const QString& Text);
  void TrimLinesInView();
  void TrimSomeLines();
  void FinishTrimming();

  // Controls, named as their object names, in creation order.
  QLabel* Label4 = nullptr;
  QLabel* Image3 = nullptr;
  QLabel* Image2 = nullptr;
  QLabel* Label1 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QWidget* Panel1 = nullptr;
  QLabel* Image1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QTimer* Timer1 = nullptr;

  const std::u16string FServiceRoot;
  std::unique_ptr<TMyHTML> FMyHTML;
  std::unique_ptr<TIdSSLIOHandlerSocketOpenSSL> FCertificates;  // none: the toolkit's defaults
  std::shared_ptr<TVersionRelay> FVersionRelay;
  bool FRequestRunning = false;
  // During a click: the first line of the text box that may not be trimmed yet (not valid: none).
  QTextBlock FUntrimmed;
  bool FLabel1Pressed = false;
  bool FLabel3Pressed = false;
};
