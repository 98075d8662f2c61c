// What the window's suites share: its controls found by name, the text box's lines, the picture
// button's click, the message box on screen, and the window's private state.
#pragma once

#include <QtTest>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>

#include "app/Unit1.h"

// Reaches the private state of TForm1 from tests (TForm1 befriends this class).
class TForm1TestAccess {
public:
  // True from the moment a bulk request is sent until its reply is in.
  static bool RequestRunning(const TForm1& Form) { return Form.FRequestRunning; }
};

// The window's control Name; the test ends when there is none.
template <typename T>
T* Child(const TForm1& Form, const char* Name) {
  T* Found = Form.findChild<T*>(QLatin1String(Name));
  if (!Found) qFatal("no child %s", Name);
  return Found;
}

inline QPlainTextEdit* Memo(const TForm1& Form) { return Child<QPlainTextEdit>(Form, "Memo1"); }
inline QLabel* Label(const TForm1& Form, const char* Name) { return Child<QLabel>(Form, Name); }

// The text box's lines, as the user sees them.
inline QStringList MemoLines(const TForm1& Form) {
  return Memo(Form)->document()->toRawText().split(QChar::ParagraphSeparator);
}

// Clicks the picture button, which sends the text box's addresses; in a test the click returns
// once the reply is shown.
inline void ClickButton(const TForm1& Form) { QTest::mouseClick(Label(Form, "Label1"), Qt::LeftButton); }

// The message box of this object name on screen, or none.
inline QMessageBox* VisibleBox(const QString& Name) {
  for (QWidget* Widget : QApplication::topLevelWidgets())
    if (auto* Box = qobject_cast<QMessageBox*>(Widget); Box && Box->isVisible() && Box->objectName() == Name)
      return Box;
  return nullptr;
}
