// The main window joined to the real format chooser and options dialog, in a temporary
// program folder and home, for tests that drive adding and converting through them.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "FormatChooser.h"
#include "MainWindow.h"
#include "OptionsDialog.h"
#include "PresetCatalogue.h"
#include "PresetsLink.h"
#include "ScriptedPlatform.h"
#include "TempDir.h"

// Runs act once dialog is the modal one.
inline void WhenModal(QDialog *dialog, std::function<void()> act) {
  auto *poll = new QTimer(dialog);
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, dialog, [dialog, poll, act = std::move(act)] {
    if (QApplication::activeModalWidget() != dialog) return;
    poll->stop();
    poll->deleteLater();
    act();
  });
  poll->start();
}

class TWindowWithDialogs {
 protected:
  TTempDir dir;
  TScriptedPlatform platform;
  std::unique_ptr<TForm1> form1;
  std::unique_ptr<TPresetsLink> link;
  std::unique_ptr<TForm7> form7;
  std::unique_ptr<TForm8> form8;

  // Builds the window and its dialogs; AFolders are created beside the program's.
  void OpenWindow(std::initializer_list<std::string> AFolders = {}) {
    TAppPaths p;
    p.ProgramDir = dir / "bin";
    p.HomeDir = dir / "home";
    p.ConfigHome = dir / "home/.config";
    std::filesystem::create_directories(p.ProgramDir);
    std::filesystem::create_directories(p.HomeDir);
    for (const std::string &d : AFolders) std::filesystem::create_directories(d);
    form1 = std::make_unique<TForm1>(platform, p);
    link = std::make_unique<TPresetsLink>(*form1, platform);
    form7 = std::make_unique<TForm7>(form1->Profile, *link, form1.get());
    form8 = std::make_unique<TForm8>(form1->Profile, *link, form7.get(), form1.get());
    form1->SetFormatDialogs(form7.get(), form8.get());
  }

  void SetOutputFolder(const std::string &AFolder) {
    form1->FileOutPutPath = AFolder;
    form1->Edit1->setText(QString::fromStdString(AFolder));
  }

  // The next format chooser picks the preset at APosition of category ABar and confirms
  // the options dialog's preselected items; AOnShown runs when the chooser is up.
  void AnswerChooserAt(int ABar, int APosition, std::function<void()> AOnShown = {}) {
    WhenModal(form7.get(), [this, ABar, APosition, AOnShown = std::move(AOnShown)] {
      if (AOnShown) AOnShown();
      form7->CategoryBar->setCurrentRow(ABar);
      emit form7->CategoryBar->itemClicked(form7->CategoryBar->item(ABar));
      form7->suiListView4->setCurrentRow(APosition);
      WhenModal(form8.get(), [this] { form8->suiButton1->click(); });
      form7->suiButton1->click();
    });
  }

  // The same for a preset named by its number.
  void AnswerChooser(int APresetId, std::function<void()> AOnShown = {}) {
    const std::optional<TPresetRef> ref = FindPreset(APresetId);
    ASSERT_TRUE(ref) << APresetId;
    const auto &cats = PresetCategories();
    int bar = 0;
    while (&cats[static_cast<std::size_t>(bar)] != ref->Category) ++bar;
    AnswerChooserAt(bar, ref->Position, std::move(AOnShown));
  }

  // Closes the window as the user would (a running batch is stopped) and frees it.
  void CloseWindow() {
    form1->FormCloseQuery();
    form8.reset();
    form7.reset();
    form1.reset();
  }
};
