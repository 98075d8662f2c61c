// Qt's own texts in Chinese: the buttons of message boxes (确定), the text box's menu, and the like.
#pragma once

class QCoreApplication;

// Installs Qt's Simplified Chinese translations (qtbase_zh_CN.qm of Qt's translations folder, Debian
// package qt6-translations-l10n) into App, whatever the system's language: the window speaks Chinese
// only. False when they are not installed; Qt's texts then stay English.
bool InstallQtChineseTranslations(QCoreApplication& App);
