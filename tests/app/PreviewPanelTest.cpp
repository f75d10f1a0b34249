/*
 * Tests the preview panel of the main window: selecting a row opens its source paused, the play,
 * pause, stop and mute buttons and the seek bar drive the player, and removing, clearing or
 * deselecting rows takes the picture away. Snapshots are saved into the folder and picture type
 * read from the settings file, numbered, and sounded through the scripted platform. SetUpTestSuite
 * loads the player libraries and generates two clips once for every test. Each test then builds
 * its own window in a fresh temporary folder through OpenWithRow. WaitFor keeps Qt events flowing
 * so the player's ticks and frames reach the widgets.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QStatusBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "FFmpegLoader/FFmpegLoader.h"
#include "JobListView.h"
#include "MainWindow.h"
#include "MediaFixtures.h"
#include "ScriptedPlatform.h"
#include "Settings.h"
#include "TempDir.h"
#include "VideoSurfaceWidget.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Width and height as the FFmpeg probe tool reads them, "W,H" ("" when unreadable).
std::string ProbeSize(const std::string &AFile) {
  // Single quotes keep the path whole for the shell; the probe prints the first video stream's
  // size as bare CSV, such as "160,120" and a newline.
  std::string cmd =
      "ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
      "-of csv=p=0 '" +
      AFile + "' 2>/dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  // If the probe cannot start, the result is "", which never equals an expected size, so the
  // calling check fails.
  if (!p) return "";
  char buf[64] = {0};
  size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  std::string s(buf, n);
  while (!s.empty() && (s.back() == '\n' || s.back() == ',')) s.pop_back();
  return s;
}

// How long a wait for something that must happen may take: generous, because other
// builds and tests share the machine; a passing test never waits this long.
constexpr std::chrono::milliseconds kPatience = 20000ms;

// The predicate is checked before each deadline test, so it returns true whenever the predicate
// holds, even at the deadline. Each round serves up to 5 ms of Qt events, then sleeps 2 ms.
template <typename P>
bool WaitFor(P APredicate, std::chrono::milliseconds ATimeout) {
  auto end = std::chrono::steady_clock::now() + ATimeout;
  while (!APredicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class PreviewPanelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The last argument 0 keeps any SDL_AUDIODRIVER already set; otherwise the dummy driver lets
    // audio open without a sound device.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    ASSERT_TRUE(FFLoader().Load(kPlayerLibraries)) << FFLoader().LastErrMsg();
    qvtest::TClipParams params;  // mpeg4 160 × 120, 2 s, red top-left quadrant
    params.Container = "avi";
    params.Audio = {qvtest::Track("pcm_s16le", 22050, 1)};
    Clip2s = qvtest::MakeClip(params);
    // The same parameters, with only the duration shortened, give the one-second clip.
    params.DurationSec = 1.0;
    Clip1s = qvtest::MakeClip(params);
    ff::util.av_log_set_level(AV_LOG_QUIET);
  }

  // Members are initialised in declaration order, so dir exists before MakePaths builds paths from
  // it.
  TTempDir dir;
  TScriptedPlatform platform;
  TAppPaths paths = MakePaths();
  std::unique_ptr<TForm1> form;

  TAppPaths MakePaths() {
    TAppPaths p;
    p.ProgramDir = dir / "bin";
    p.HomeDir = dir / "home";
    p.ConfigHome = dir / "home/.config";
    fs::create_directories(p.ProgramDir);
    fs::create_directories(p.HomeDir);
    return p;
  }

  // A window with one row for ASource (copied under the name "clip.avi"), selected.
  void OpenWithRow(const std::string &ASource) {
    // Every call makes a new window, so a test that calls it twice must reset form in between.
    form = std::make_unique<TForm1>(platform, paths);
    form->show();
    // The fixed name "clip.avi" is what makes snapshot names such as "clip_1.jpg".
    std::string source = dir / "clip.avi";
    fs::copy_file(ASource, source, fs::copy_options::overwrite_existing);
    TInputOptions in;
    in.FileName = source;
    TOutputOptions out;
    out.FileName = dir / "out.mp4";
    // A negative index means the row was refused.
    ASSERT_GE(form->AddListRow(source, in, out), 0);
    form->AdvListView1->SelectRow(0);
    // Selecting the row opens the preview; the test waits until the player reports it paused.
    ASSERT_TRUE(WaitFor([&] { return form->FFPlayer.PlayState() == psPause; }, kPatience)) << Log();
  }
  std::string Log() const { return form->mmoLog->toPlainText().toStdString(); }
  // Values go into the "SnapShot" section of the window's settings file, where a snapshot click
  // reads them.
  void SetIni(const char *AKey, const std::string &AValue) {
    TIniFile ini(form->SettingsFile());
    ini.WriteString("SnapShot", AKey, AValue);
  }
  std::string Ini(const char *AKey) {
    // The default "Error" makes a missing key stand out from any stored value.
    return TIniFile(form->SettingsFile()).ReadString("SnapShot", AKey, "Error");
  }

  static inline std::string Clip2s, Clip1s;
};

}  // namespace

TEST_F(PreviewPanelTest, SelectingARowOpensItPausedAtTheStartAndPlayMovesTheBar) {
  OpenWithRow(Clip2s);
  EXPECT_TRUE(form->FFPlayer.Paused());
  // FDuration counts microseconds: 2,000,000 / 100000 = 20, and integer division also accepts a
  // few extra microseconds.
  EXPECT_EQ(form->FDuration / 100000, 20);
  // The bar has one step per pixel of its width.
  EXPECT_EQ(form->bsSkinSlider1->maximum(), form->bsSkinSlider1->width());
  EXPECT_EQ(form->bsSkinSlider1->value(), 0);
  EXPECT_EQ(form->lblPreviewTime->text(), QStringLiteral("00:00:00 / 00:00:02"));
  ASSERT_TRUE(WaitFor([&] { return !form->VideoSurface->Picture().isNull(); }, kPatience));
  QImage shown = form->VideoSurface->Picture();
  // The first picture, scaled into the surface: red in the top-left quadrant.
  QColor c = shown.pixelColor(shown.width() / 4, shown.height() / 3);
  EXPECT_GT(c.red(), 200);
  EXPECT_LT(c.green(), 60);
  EXPECT_NE(Log().find("duration: 2.0"), std::string::npos) << Log();
  // The source's information text comes before it.
  EXPECT_LT(Log().find("Format Name: avi"), Log().find("duration: 2.0")) << Log();

  form->bsSkinButton13->click();
  EXPECT_TRUE(WaitFor([&] { return form->bsSkinSlider1->value() > 40; }, kPatience));
  EXPECT_TRUE(WaitFor(
      [&] { return form->lblPreviewTime->text() == QStringLiteral("00:00:01 / 00:00:02"); },
      kPatience))
      << form->lblPreviewTime->text().toStdString();
  EXPECT_FALSE(form->FFPlayer.Paused());
  form->bsSkinButton14->click();
  EXPECT_TRUE(form->FFPlayer.Paused());
  EXPECT_NE(Log().find("Resume"), std::string::npos);
}

TEST_F(PreviewPanelTest, ReleasingTheBarInTheMiddleSeeksToHalfTheDurationAndPlays) {
  OpenWithRow(Clip2s);
  // Holding the bar sets the "Down" marker; releasing it sets "UP", seeks to the bar's position
  // and plays.
  form->bsSkinSlider1MouseDown();
  EXPECT_EQ(form->bsSkinSlider1_down_UP, "Down");
  form->bsSkinSlider1->setValue(form->bsSkinSlider1->maximum() / 2);
  form->bsSkinSlider1MouseUp();
  EXPECT_EQ(form->bsSkinSlider1_down_UP, "UP");
  EXPECT_FALSE(form->FFPlayer.Paused());
  // Half of a 2 s clip is 1,000,000 µs; the 1.7 s upper bound leaves time for playback after the
  // seek.
  ASSERT_TRUE(WaitFor([&] { return form->FFPlayer.CurrentPTS() >= 1000000; }, kPatience));
  EXPECT_LT(form->FFPlayer.CurrentPTS(), 1700000);
  // The bar follows the position at the panel's next tick.
  EXPECT_TRUE(WaitFor(
      [&] {
        // Up to 12 steps of drift are allowed for the time that passes before the next tick.
        return std::abs(form->bsSkinSlider1->value() - form->bsSkinSlider1->maximum() / 2) <= 12;
      },
      kPatience))
      << form->bsSkinSlider1->value();
}

TEST_F(PreviewPanelTest, ASourcePlayedToItsEndWaitsAtItsBeginning) {
  OpenWithRow(Clip1s);
  form->bsSkinButton13->click();
  // The log's "End" line marks the moment the player reached the end of the one-second clip.
  ASSERT_TRUE(WaitFor([&] { return Log().find("End") != std::string::npos; }, kPatience)) << Log();
  EXPECT_TRUE(WaitFor(
      [&] {
        // After the end, the source waits paused near its start: under 0.1 s and within 30 bar
        // steps.
        return form->FFPlayer.Paused() && form->FFPlayer.CurrentPTS() < 100000 &&
               form->bsSkinSlider1->value() <= 30;
      },
      kPatience))
      << form->FFPlayer.CurrentPTS() << " " << form->bsSkinSlider1->value();
}

TEST_F(PreviewPanelTest, StopReopensPausedAndMuteSwapsTheButtons) {
  OpenWithRow(Clip2s);
  form->bsSkinButton13->click();
  ASSERT_TRUE(WaitFor([&] { return form->FFPlayer.CurrentPTS() > 300000; }, kPatience));
  // Stop leaves the player paused and rewinds it to zero.
  form->bsSkinButton15->click();
  EXPECT_TRUE(form->FFPlayer.Paused());
  EXPECT_TRUE(WaitFor([&] { return form->FFPlayer.CurrentPTS() == 0; }, kPatience));

  // Muting hides this button and shows its counterpart, which unmutes.
  form->bsSkinButton16->click();
  EXPECT_TRUE(form->FFPlayer.Mute());
  EXPECT_TRUE(form->bsSkinButton16->isHidden());
  EXPECT_FALSE(form->bsSkinButton20->isHidden());
  form->bsSkinButton20->click();
  EXPECT_FALSE(form->FFPlayer.Mute());
  EXPECT_FALSE(form->bsSkinButton16->isHidden());

  // Clearing the list ends the preview.
  form->btnClearClick();
  EXPECT_EQ(form->FFPlayer.PlayState(), psStop);
}

// Removing the shown row or clearing the list leaves no picture of a file that is gone.
TEST_F(PreviewPanelTest, RemoveAndClearTakeThePictureAndTimeAway) {
  // Both passes run the same checks, once after removing the row and once after clearing the list.
  // The window is freed at the end of each pass, and the copy overwrites "clip.avi".
  for (const bool clear : {false, true}) {
    OpenWithRow(Clip2s);
    ASSERT_TRUE(WaitFor([&] { return !form->VideoSurface->Picture().isNull(); }, kPatience));
    ASSERT_FALSE(form->lblPreviewTime->text().isEmpty());
    if (clear)
      form->btnClearClick();
    else
      form->btnRemoveClick();
    QApplication::processEvents();
    EXPECT_EQ(form->FFPlayer.PlayState(), psStop) << clear;
    EXPECT_TRUE(form->VideoSurface->Picture().isNull()) << clear;
    EXPECT_TRUE(form->lblPreviewTime->text().isEmpty()) << clear;
    EXPECT_EQ(form->bsSkinSlider1->value(), 0);
    // A snapshot now has nothing to save.
    form->bsSkinButton22Click();
    EXPECT_TRUE(form->LastSnapshotFile().empty());
    form.reset();
  }
}

// The preview follows the selection: a row whose source cannot be opened any more shows
// no picture of the row before and says why; no selection, no picture.
TEST_F(PreviewPanelTest, AnUnreadableRowClearsThePictureAndSaysWhy) {
  OpenWithRow(Clip2s);
  ASSERT_TRUE(WaitFor([&] { return !form->VideoSurface->Picture().isNull(); }, kPatience));
  const std::string gone = dir / "gone.avi";
  fs::copy_file(Clip1s, gone);
  TInputOptions in;
  in.FileName = gone;
  TOutputOptions out;
  out.FileName = dir / "gone.mp4";
  ASSERT_EQ(form->AddListRow(gone, in, out), 1);
  // Deleting the file after it was added leaves a row whose source is gone.
  fs::remove(gone);

  form->AdvListView1->SelectRow(1);
  QApplication::processEvents();
  EXPECT_TRUE(form->VideoSurface->Picture().isNull());
  // The notice text is compared exactly as the surface stores it.
  EXPECT_EQ(form->VideoSurface->Notice().toStdString(), "无法预览：源文件不存在或已被移走。");
  EXPECT_TRUE(form->lblPreviewTime->text().isEmpty());
  EXPECT_EQ(form->FDuration, 0);
  form->bsSkinButton22Click();
  EXPECT_TRUE(form->LastSnapshotFile().empty());

  // Back on the readable row: its picture, no notice.
  form->AdvListView1->SelectRow(0);
  ASSERT_TRUE(WaitFor([&] { return !form->VideoSurface->Picture().isNull(); }, kPatience));
  EXPECT_TRUE(form->VideoSurface->Notice().isEmpty());

  // With no row selected, the player stops.
  form->AdvListView1->clearSelection();
  QApplication::processEvents();
  EXPECT_EQ(form->FFPlayer.PlayState(), psStop);
  EXPECT_TRUE(form->VideoSurface->Picture().isNull());
}

TEST_F(PreviewPanelTest, TwoJpegSnapshotsTakeTheNextFreeNumbersAndSoundTheShutter) {
  OpenWithRow(Clip2s);
  std::string snaps = dir / "snaps";
  fs::create_directories(snaps);
  SetIni("Dir", snaps);
  SetIni("Picture", "JPG");
  fs::create_directories(paths.ProgramDir + "/sounds");
  // The shutter sound file only has to exist; the platform counts each sound request, one per
  // snapshot.
  WriteFileBytes(paths.ProgramDir + "/sounds/cam.wav", "RIFF");
  form->bsSkinButton22Click();
  // Each snapshot takes the next free number after the source's base name: 1, then 2.
  EXPECT_EQ(form->LastSnapshotFile(), snaps + "/clip_1.jpg");
  form->bsSkinButton22Click();
  EXPECT_EQ(form->LastSnapshotFile(), snaps + "/clip_2.jpg");
  EXPECT_TRUE(form->lblStatusLine->text().contains(QString::fromStdString(snaps + "/clip_2.jpg")))
      << form->lblStatusLine->text().toStdString();
  EXPECT_TRUE(form->JPEG1->isChecked());
  // The snapshot is saved at the frame's 160 × 120 size, not at the surface's size.
  EXPECT_EQ(ProbeSize(snaps + "/clip_2.jpg"), "160,120");
  EXPECT_EQ(platform.Sounds.size(), 2u);
}

TEST_F(PreviewPanelTest, EveryPictureTypeDecodesAtTheFrameSizeAndUnknownTypesBecomeBitmaps) {
  OpenWithRow(Clip2s);
  std::string snaps = dir / "snaps";
  // The folder is made by the first snapshot.
  SetIni("Dir", snaps);  // created on demand
  struct Case {
    const char *Type, *Extension, *Stored;
  } cases[] = {{"BMP", ".bmp", "BMP"},
               {"GIF", ".gif", "GIF"},
               {"PNG", ".png", "PNG"},
               {"TIF", ".bmp", "BMP"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Type);
    SetIni("Picture", c.Type);
    form->bsSkinButton22Click();
    const std::string file = form->LastSnapshotFile();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(fs::path(file).extension().string(), c.Extension);
    EXPECT_EQ(ProbeSize(file), "160,120");
    EXPECT_EQ(Ini("Picture"), c.Stored);
  }
  // After the last case the stored type is BMP, so the BMP menu item is checked.
  EXPECT_TRUE(form->BMP1->isChecked());
  EXPECT_TRUE(platform.Sounds.empty());  // no shutter sound file: saved silently
}

TEST_F(PreviewPanelTest, SnapshotWithNothingOpenWritesNoFileButSettlesTheSettings) {
  // No row is added here, so nothing is open.
  form = std::make_unique<TForm1>(platform, paths);
  SetIni("Picture", "TIF");
  // An empty Dir is replaced by the default folder, which is created and left empty.
  SetIni("Dir", "");
  form->bsSkinButton22Click();
  EXPECT_TRUE(form->LastSnapshotFile().empty());
  EXPECT_EQ(Ini("Picture"), "BMP");
  const std::string folder = Ini("Dir");
  EXPECT_EQ(folder, paths.DefaultSnapshotFolder());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(platform.Sounds.empty());
}

TEST(VideoSurfaceTest, TextSubtitlesAreWrittenOverThePictureUntilCleared) {
  TVideoSurfaceWidget surface;
  surface.resize(200, 100);
  surface.show();
  TPlayerBitmap grey;
  grey.Resize(200, 100);
  // Every byte set to 128 gives mid grey, below the 230 lightness threshold.
  std::fill(grey.Pixels.begin(), grey.Pixels.end(), 128);
  surface.Present(grey);
  // Renders the widget and counts the bright pixels in its lower half, where subtitles are drawn.
  auto whiteInLowerHalf = [&] {
    QApplication::processEvents();
    QImage shot = surface.grab().toImage();
    int n = 0;
    for (int y = shot.height() / 2; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) n += shot.pixelColor(x, y).lightness() > 230;
    return n;
  };
  EXPECT_EQ(whiteInLowerHalf(), 0);
  surface.SubtitleText("Hello 世界");
  EXPECT_EQ(surface.Subtitle(), QString::fromUtf8("Hello 世界"));
  // More than 20 bright pixels show that the text was drawn.
  EXPECT_GT(whiteInLowerHalf(), 20);
  surface.SubtitleText("");
  // Setting empty text removes the overlay.
  EXPECT_EQ(whiteInLowerHalf(), 0);
}
