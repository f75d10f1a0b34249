#include "DesktopLocale.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QTreeView>
#include <algorithm>

namespace {

constexpr int kDateColumn = 3;

// Dates of the chooser's detail view in the default (Chinese) locale.
class TChooserDates : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex &AIndex, int ARole) const override {
    if (ARole == Qt::DisplayRole && AIndex.column() == kDateColumn) {
      if (const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel()))
        return QLocale().toString(files->lastModified(mapToSource(AIndex)), QLocale::ShortFormat);
    }
    return QIdentityProxyModel::data(AIndex, ARole);
  }
};

// The kinds the file model writes in the choosers' type column for what has no MIME type
// ("Folder", "Drive"): Qt 6.4's Chinese translations lack them.
class TFileKindTexts : public QTranslator {
 public:
  using QTranslator::QTranslator;
  QString translate(const char *AContext, const char *ASource, const char *, int) const override {
    if (qstrcmp(AContext, "QAbstractFileIconProvider") != 0) return {};
    static const struct {
      const char *Source, *Text;
    } kTexts[] = {{"Folder", "文件夹"}, {"File Folder", "文件夹"}, {"Drive", "驱动器"},
                  {"File", "文件"},     {"Unknown", "未知"}};
    for (const auto &t : kTexts)
      if (qstrcmp(ASource, t.Source) == 0) return QString::fromUtf8(t.Text);
    return {};
  }
  bool isEmpty() const override { return false; }
};

}  // namespace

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
  return QCoreApplication::installTranslator(translator) &&
         QCoreApplication::installTranslator(new TFileKindTexts(&AApp));
}

bool ChineseFontInstalled() {
  return !QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty();
}

QString PreferSimplifiedChineseFont() {
  const QStringList installed = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
  QString chosen;
  for (const char *wanted : {"Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei"}) {
    if (installed.contains(QString::fromLatin1(wanted))) {
      chosen = QString::fromLatin1(wanted);
      break;
    }
  }
  if (chosen.isEmpty()) {
    // Any family made for Simplified Chinese, but not the Japanese or Korean cut of a
    // family that also has one.
    for (const QString &family : installed) {
      if (!family.endsWith(QStringLiteral(" JP")) && !family.endsWith(QStringLiteral(" KR"))) {
        chosen = family;
        break;
      }
    }
  }
  if (chosen.isEmpty()) return chosen;
  QFont font = QGuiApplication::font();
  font.setFamilies({chosen});
  QGuiApplication::setFont(font);
  return chosen;
}

QString MissingChineseFontWarning() {
  return QStringLiteral(
      "没有找到可以显示中文的字体，界面上的中文可能显示为方框。"
      "请安装 fonts-noto-cjk 或 fonts-wqy-microhei。");
}

void PrepareChooser(QFileDialog &ADialog) {
  if (!ADialog.findChild<QTreeView *>(QStringLiteral("treeView"))) return;  // the desktop's own
  ADialog.setProxyModel(new TChooserDates(&ADialog));
  auto *details = ADialog.findChild<QTreeView *>(QStringLiteral("treeView"));
  // Qt sizes the columns for English samples ("mp3Folder", "10/29/81 02:02PM"); Chinese
  // type names and sizes such as "38.9 MiB" were cut.
  const QFontMetrics fm(details->font());
  const int pad = fm.horizontalAdvance(QLatin1Char('M')) * 2;
  const QString date = QLocale().toString(QDateTime(QDate(2026, 12, 28), QTime(23, 59)),
                                          QLocale::ShortFormat);
  QHeaderView *header = details->header();
  header->resizeSection(0, fm.horizontalAdvance(QString(24, QChar(0x4E2D))) + pad);
  header->resizeSection(1, fm.horizontalAdvance(QStringLiteral("1023.9 MiB")) + pad);
  header->resizeSection(2, fm.horizontalAdvance(QStringLiteral("Matroska 视频")) + pad);
  header->resizeSection(kDateColumn, fm.horizontalAdvance(date) + pad);
  int columns = 0;
  for (int i = 0; i <= kDateColumn; ++i) columns += header->sectionSize(i);
  // Room for the columns beside the side bar, the frames and a vertical scroll bar; what
  // the dialog has beyond that goes to the names.
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  const int width = columns + fm.horizontalAdvance(QString(8, QLatin1Char('M'))) + 60;
  ADialog.resize(std::max(ADialog.width(), width), std::max(ADialog.height(), 460));
}
