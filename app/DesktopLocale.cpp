#include "DesktopLocale.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool InstallChineseTranslations(QCoreApplication &AApp) {
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  // Debian's qt6-translations-l10n puts them in Qt's translations folder.
  auto *translator = new QTranslator(&AApp);
  const QLocale zh(QLocale::Chinese, QLocale::China);
  if (!translator->load(zh, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

bool ChineseFontInstalled() {
  return !QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty();
}

QString MissingChineseFontWarning() {
  return QStringLiteral(
      "没有找到可以显示中文的字体，界面上的中文可能显示为方框。"
      "请安装 fonts-noto-cjk 或 fonts-wqy-microhei。");
}
