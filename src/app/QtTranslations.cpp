/*
 * Loads Qt's own Chinese texts into a translator that the application owns, and deletes it at once
 * when the file cannot be loaded.
 */
#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool InstallQtChineseTranslations(QCoreApplication& App) {
  auto* Translator = new QTranslator(&App);
  if (!Translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete Translator;
    return false;
  }
  return App.installTranslator(Translator);
}
