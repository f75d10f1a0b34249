// The main window joined to the real format chooser and options dialog, in a temporary
// program folder and home, for tests that drive adding and converting through them.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "FormatChooser.h"
#include "JobListView.h"
#include "MainWindow.h"
#include "MediaFixtures.h"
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
  static constexpr int kMp4Mpeg4 = 2801;  // ".mp4", mpeg4 video, the source's size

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
  // the options dialog's preselected items; AOnShown runs when the chooser is up,
  // AOnOptions when the options dialog is, before it is confirmed.
  void AnswerChooserAt(int ABar, int APosition, std::function<void()> AOnShown = {},
                       std::function<void()> AOnOptions = {}) {
    WhenModal(form7.get(), [this, ABar, APosition, AOnShown = std::move(AOnShown),
                            AOnOptions = std::move(AOnOptions)] {
      if (AOnShown) AOnShown();
      form7->CategoryBar->setCurrentRow(ABar);
      emit form7->CategoryBar->itemClicked(form7->CategoryBar->item(ABar));
      form7->suiListView4->setCurrentRow(APosition);
      WhenModal(form8.get(), [this, AOnOptions] {
        if (AOnOptions) AOnOptions();
        form8->suiButton1->click();
      });
      form7->suiButton1->click();
    });
  }

  // The same for a preset named by its number.
  void AnswerChooser(int APresetId, std::function<void()> AOnShown = {},
                     std::function<void()> AOnOptions = {}) {
    const std::optional<TPresetRef> ref = FindPreset(APresetId);
    ASSERT_TRUE(ref) << APresetId;
    const auto &cats = PresetCategories();
    int bar = 0;
    while (&cats[static_cast<std::size_t>(bar)] != ref->Category) ++bar;
    AnswerChooserAt(bar, ref->Position, std::move(AOnShown), std::move(AOnOptions));
  }

  // A copy of a generated clip under a name of the test's choosing, its folder made.
  static std::string Copy(qvtest::TFixture AKind, const std::string &APath) {
    std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
    std::filesystem::copy_file(qvtest::Fixture(AKind), APath,
                               std::filesystem::copy_options::overwrite_existing);
    return APath;
  }
  static void Touch(const std::string &APath) { std::ofstream(APath) << "text"; }

  // Adds one file with a preset through "添加一个文件" and the format chooser.
  void AddOne(const std::string &APath, int APresetId = kMp4Mpeg4) {
    platform.FileAnswers.push_back(APath);
    AnswerChooser(APresetId);
    form1->Button6Click();
  }

  // Rows copy their streams (tests of run control, not of codecs); ARealTime reads each
  // source at its own pace, so a run lasts its duration.
  void CopyStreams(bool ARealTime = false) {
    for (int i = 0; i < Rows(); ++i) {
      TOutputOptions &o = form1->Slots.OO1[static_cast<std::size_t>(i)];
      TOutputOptions copy;
      InitOutputOptions(copy);
      copy.FileName = o.FileName;
      copy.SubtitleLanguage = o.SubtitleLanguage;  // the row's slot marker
      copy.VideoCodec = "copy";
      copy.AudioCodec = "copy";
      o = copy;
      if (ARealTime) form1->Slots.IO1[static_cast<std::size_t>(i)].ExtOptions = "re";
    }
  }

  // Serves the window's events until APred holds; false after AMs.
  template <class TPred>
  static bool WaitFor(TPred APred, int AMs = 60000) {
    QElapsedTimer t;
    t.start();
    while (!APred()) {
      if (t.elapsed() > AMs) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

  [[nodiscard]] int Rows() const { return form1->AdvListView1->rowCount(); }
  [[nodiscard]] std::string State(int ARow) const {
    return form1->AdvListView1->Cell(ARow, TAdvListView::colState).toStdString();
  }
  [[nodiscard]] std::string Log() const { return form1->mmoLog->toPlainText().toStdString(); }
  [[nodiscard]] bool BatchEnded() const {
    return !form1->FFmpegQueue1.Working() && form1->ToolButton3->isEnabled();
  }

  // Closes the window as the user would (a running batch is stopped) and frees it.
  void CloseWindow() {
    form1->FormCloseQuery();
    form8.reset();
    form7.reset();
    form1.reset();
  }
};
