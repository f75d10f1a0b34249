// Program entry: the application, then the main window (its start-up reads and repairs
// system.ini), then the dialogs, each created once and reused, then the message loop.
#include <QApplication>
#include <QTimer>

#include "AboutBox.h"
#include "CommandLine.h"
#include "DesktopLocale.h"
#include "DesktopPlatform.h"
#include "FFmpegLogger/FFmpegLogger.h"
#include "FormatChooser.h"
#include "MainWindow.h"
#include "MediaInfoDialog.h"
#include "OptionsDialog.h"
#include "PresetsLink.h"
#include "PreviewWindow.h"

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(kAppTitle));
  // The UI is Chinese by design, so Qt's own texts are too, whatever the locale.
  if (!InstallChineseTranslations(app))
    qWarning("Qt's zh_CN translations are not installed (package qt6-translations-l10n)");
  (void)PreferSimplifiedChineseFont();

  TDesktopPlatform platform;
  TForm1 Form1(platform,
               TAppPaths::FromEnvironment(QCoreApplication::applicationDirPath().toStdString()));
  platform.SetParentWindow(&Form1);
  SetPreviewWindowFactory(MakeQtPreviewWindowFactory(&Form1));

  // Dialogs in creation order: About box, format chooser, options dialog, media
  // information dialog.
  TForm4 Form4(platform, &Form1);
  Form1.SetAboutBox(&Form4);
  TPresetsLink presetsLink(Form1, platform);
  TForm7 Form7(Form1.Profile, presetsLink, &Form1);
  TForm8 Form8(Form1.Profile, presetsLink, &Form7, &Form1);
  Form1.SetFormatDialogs(&Form7, &Form8);
  TForm9 Form9(Form1.InfoFields, &Form1);
  Form1.SetInfoDialog(&Form9);

  // After the window, whose log receives the logger's lines.
  if (!ChineseFontInstalled()) {
    qWarning("%s", qUtf8Printable(MissingChineseFontWarning()));
    GlobalLogger().Log(nullptr, llWarning, MissingChineseFontWarning().toStdString());
  }

  Form1.show();
  // "quorvel FILE…": the files go through the add flow once the window is up.
  const std::vector<std::string> files = CommandLineFiles(QCoreApplication::arguments().mid(1));
  if (!files.empty()) QTimer::singleShot(0, &Form1, [&Form1, files] { Form1.AddDroppedFiles(files); });
  return app.exec();
}
