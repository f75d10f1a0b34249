/*
 * Tests the media information dialog opened from the main window. Each test adds rows to the job
 * list, selects one, opens the dialog with the info button or a double click, and checks the text
 * of its value labels. The fixture builds a window and a dialog in a temporary home, and builds
 * the dialog from the window's InfoFields. It then hands the dialog to the window, which fills and
 * shows it. Show reads the labels while the dialog is open, then closes it with its confirm
 * button.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "FFmpegLoader/FFmpegLoader.h"
#include "JobListView.h"
#include "MainWindow.h"
#include "MediaFixtures.h"
#include "MediaInfoDialog.h"
#include "RealWorldClips.h"
#include "ScriptedPlatform.h"
#include "TempDir.h"

namespace {

using qvtest::TFixture;
using TShown = std::map<std::string, std::string>;  // label object name -> text

class MediaInfoDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The libraries must load before the window is built; a failure reports the loader's own
    // reason.
    ASSERT_TRUE(FFLoader().Load(kQueueLibraries)) << FFLoader().LastErrMsg();
    paths.ProgramDir = dir / "bin";
    paths.HomeDir = dir / "home";
    paths.ConfigHome = dir / "home/.config";
    std::filesystem::create_directories(paths.ProgramDir);
    std::filesystem::create_directories(paths.HomeDir);
    form = std::make_unique<TForm1>(platform, paths);
    // Built after the window, since it takes the window's InfoFields and the window itself.
    form9 = std::make_unique<TForm9>(form->InfoFields, form.get());
    form->SetInfoDialog(form9.get());
  }
  void TearDown() override {
    // The dialog goes first, before the window that holds a pointer to it.
    form9.reset();
    form.reset();
  }

  // Returns AddListRow's result, a row index that tests require to be zero or more; the output
  // path only has to be valid.
  int AddRow(const std::string &ASource) {
    TInputOptions in;
    in.FileName = ASource;
    TOutputOptions out;
    out.FileName = dir / "out.mp4";
    return form->AddListRow(ASource, in, out);
  }

  // Runs ATrigger; when it shows the dialog, reads every value label and presses "确定".
  // Empty when no dialog was shown.
  TShown Show(const std::function<void()> &ATrigger) {
    TShown shown;
    // Queued before the trigger, so when ATrigger opens the modal dialog the timer fires inside
    // the dialog's own event loop. When no dialog opens, it fires during processEvents below and
    // reads nothing, because the dialog is neither visible nor the active modal widget.
    QTimer::singleShot(0, form9.get(), [&] {
      if (!form9->isVisible() || QApplication::activeModalWidget() != form9.get()) return;
      for (QLabel *l : form9->findChildren<QLabel *>())
        if (l->objectName().startsWith("lbl"))
          shown[l->objectName().toStdString()] = l->text().toStdString();
      // Closing the dialog returns control to ATrigger; the check below confirms the dialog went
      // away.
      form9->suiButton1->click();
    });
    ATrigger();
    QApplication::processEvents();
    EXPECT_FALSE(form9->isVisible());
    return shown;
  }
  TShown InfoButton() {
    return Show([this] { form->btnInfo->click(); });
  }

  TTempDir dir;
  TScriptedPlatform platform;
  TAppPaths paths;
  std::unique_ptr<TForm1> form;
  std::unique_ptr<TForm9> form9;
};

TEST_F(MediaInfoDialogTest, AudioOnlySourceShowsNoVideo) {
  const std::string mp3 = qvtest::Fixture(TFixture::AudioOnly);
  ASSERT_GE(AddRow(mp3), 0);
  // Nothing selected: nothing happens.
  form->AdvListView1->clearSelection();
  // With no row selected the info button opens nothing, so the map stays empty.
  EXPECT_TRUE(InfoButton().empty());

  form->AdvListView1->SelectRow(0);
  TShown s = InfoButton();
  ASSERT_FALSE(s.empty());
  const std::string name = std::filesystem::path(mp3).filename().string();
  // The file name is followed by exactly 22 spaces of padding.
  EXPECT_EQ(s["lblFileName"], name + std::string(22, ' '));
  EXPECT_EQ(s["lblExtension"], ".mp3");
  EXPECT_EQ(s["lblFormatName"], "mp3");
  // The duration is shown with one leading space.
  EXPECT_EQ(s["lblFileTime"], " 00:00:02");
  EXPECT_EQ(s["lblVideoStream"], "无");
  EXPECT_EQ(s["lblResolution"], "无");
  EXPECT_EQ(s["lblFrameRate"], "无");
  EXPECT_EQ(s["lblVideoBitRate"], "无");
  EXPECT_EQ(s["lblSampleRate"], "44100");
  EXPECT_EQ(s["lblChannels"], "立体声  ");
  EXPECT_EQ(s["lblAudioStream"].rfind("Audio: mp", 0), 0u) << s["lblAudioStream"];
  EXPECT_EQ(form->InfoFields.T_FileName, mp3);
}

// A song's cover is a still picture, not a film of 90000 fps; a film with a cover shows
// the film. Every bit rate reads in one unit.
TEST_F(MediaInfoDialogTest, CoverPictureShowsAsCoverAndFilmWinsOverIt) {
  const qvtest::TRealClip &song = qvtest::RealClip(qvtest::TRealClass::Mp3Cover);
  const qvtest::TRealClip &film = qvtest::RealClip(qvtest::TRealClass::FilmCoverCommentary);
  ASSERT_GE(AddRow(song.Path), 0);
  ASSERT_GE(AddRow(film.Path), 0);

  form->AdvListView1->SelectRow(0);
  TShown s = InfoButton();
  ASSERT_FALSE(s.empty());
  // A still cover shows as a picture with its size, with no frame rate and no video bit rate.
  EXPECT_EQ(s["lblResolution"].rfind("封面图片 ", 0), 0u) << s["lblResolution"];
  EXPECT_NE(s["lblResolution"].find("×"), std::string::npos) << s["lblResolution"];
  EXPECT_EQ(s["lblFrameRate"], "无");
  EXPECT_EQ(s["lblVideoBitRate"], "无");
  EXPECT_EQ(s["lblVideoStream"].find("fps"), std::string::npos) << s["lblVideoStream"];
  EXPECT_EQ(s["lblSampleRate"], "44100");
  for (const char *rate : {"lblFileBit", "lblAudioBitRate"})
    EXPECT_NE(s[rate].find("  kbps"), std::string::npos) << rate << ": " << s[rate];

  form->AdvListView1->SelectRow(1);
  s = InfoButton();
  ASSERT_FALSE(s.empty());
  // A film's size is written as width*height, unlike the cover's form.
  EXPECT_EQ(s["lblResolution"], std::to_string(film.Width) + "*" + std::to_string(film.Height));
  EXPECT_EQ(s["lblFrameRate"], "25.00");
  EXPECT_NE(s["lblVideoStream"].find("mpeg4"), std::string::npos) << s["lblVideoStream"];
}

TEST_F(MediaInfoDialogTest, DoubleClickShowsEachRowWithItsOwnChannelText) {
  ASSERT_GE(AddRow(qvtest::Fixture(TFixture::AudioFirst)), 0);
  ASSERT_GE(AddRow(qvtest::Fixture(TFixture::SixChannels)), 0);
  const auto doubleClick = [this](int ARow) {
    form->AdvListView1->SelectRow(ARow);
    const QModelIndex cell = form->AdvListView1->model()->index(ARow, TAdvListView::colSource);
    // The signal is emitted directly on the source column's cell, as a double click on that cell
    // would emit it.
    return Show([&] { emit form->AdvListView1->doubleClicked(cell); });
  };

  // The placeholder of the channel label before any showing.
  EXPECT_EQ(form9->lblChannels->text(), QStringLiteral("11111111111111"));
  // Row 0 is stereo; row 1 follows, so a channel text left over from row 0 would show up as a
  // wrong value in row 1.
  TShown first = doubleClick(0);
  EXPECT_EQ(first["lblVideoStream"].rfind("Video: mpeg4", 0), 0u) << first["lblVideoStream"];
  EXPECT_EQ(first["lblVideoStream"].find("StartTime"), std::string::npos);
  EXPECT_EQ(first["lblAudioStream"].rfind("Audio: aac", 0), 0u);
  EXPECT_EQ(first["lblResolution"], "160*120");
  EXPECT_EQ(first["lblFrameRate"], "25.00");
  EXPECT_EQ(first["lblExtension"], ".mkv");
  EXPECT_EQ(first["lblChannels"], "立体声  ");

  TShown second = doubleClick(1);
  // A channel count of "6" must read as 5.1 channels in the label.
  EXPECT_EQ(form->InfoFields.T_Audio_Channels, "6");
  EXPECT_EQ(second["lblChannels"], "5.1声道");  // not the stereo word of the row before
  EXPECT_EQ(second["lblSampleRate"], "48000");
}

TEST_F(MediaInfoDialogTest, SourceThatHasDisappearedSaysSo) {
  const std::string copy = dir / "gone.mp3";
  std::filesystem::copy_file(qvtest::Fixture(TFixture::AudioOnly), copy);
  ASSERT_GE(AddRow(copy), 0);
  form->AdvListView1->SelectRow(0);
  // The file is removed after the row is selected, so it vanishes between adding the row and
  // asking for its information.
  std::filesystem::remove(copy);
  EXPECT_TRUE(InfoButton().empty());
  // Instead of a dialog there is exactly one message, and it names the missing path.
  ASSERT_EQ(platform.Messages.size(), 1u);
  EXPECT_NE(platform.Messages[0].Text.find("源文件已不存在"), std::string::npos);
  EXPECT_NE(platform.Messages[0].Text.find(copy), std::string::npos);
}

}  // namespace
