// Adding sources and running the batch through the main window, with the real format
// chooser and options dialog and a scripted desktop.
#include <dirent.h>
#include <signal.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "AVProbe.h"
#include "FFUtils/MainThread.h"
#include "FFmpegLogger/FFmpegLogger.h"
#include "FormatChooser.h"
#include "JobListView.h"
#include "MainWindow.h"
#include "MediaFixtures.h"
#include "OptionsDialog.h"
#include "OutputFolder.h"
#include "PresetCatalogue.h"
#include "PresetsLink.h"
#include "RunSettings.h"
#include "ScriptedPlatform.h"
#include "TempDir.h"
#include "WindowWithDialogs.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMkvXvid = 2806;    // ".mkv", mpeg4 with the tag XVID
constexpr int kAviXvid = 1602;    // ".avi", mpeg4 with the tag XVID
constexpr int kMp4X264 = 2701;    // ".mp4", libx264
constexpr int kMovDefault = 103;  // ".mov", no video codec: the container's H.264

class ConvertTest : public ::testing::Test, protected TWindowWithDialogs {
 protected:
  std::string out = dir / "out";
  std::string src = dir / "src";

  void SetUp() override {
    OpenWindow({out, src});
    SetOutputFolder(out);
    form1->cbCompletionAction->setCurrentIndex(2);
  }
  void TearDown() override { CloseWindow(); }


  void CancelChooser() {
    WhenModal(form7.get(), [this] { form7->suiButton2->click(); });
  }

  std::string Cell(int ARow, int ACol) const {
    return form1->AdvListView1->Cell(ARow, ACol).toStdString();
  }
  const TOutputOptions &Slot(int AIndex) const {
    return form1->Slots.OO1[static_cast<std::size_t>(AIndex)];
  }
};

TEST_F(ConvertTest, OneFileDatInputAndExistingOutputNames) {
  const std::string dat = Copy(qvtest::TFixture::MpegPs, src + "/clip.DAT");
  Touch(out + "/clip.mp4");
  Touch(out + "/clip(New_1).mp4");
  AddOne(dat);
  ASSERT_EQ(Rows(), 1) << Log();
  EXPECT_EQ(form1->Slots.IO1[0].FileFormat, "mpeg");
  EXPECT_EQ(Slot(0).FileName, out + "/clip(New_2).mp4");
  EXPECT_EQ(Cell(0, TAdvListView::colSourceExt), "DAT");
  EXPECT_EQ(Cell(0, TAdvListView::colTargetExt), "MP4");
  EXPECT_EQ(Cell(0, TAdvListView::colNumber), "1");
  EXPECT_EQ(State(0), "准备");
  EXPECT_EQ(form1->AdvListView1->SelectedRow(), 0);
  EXPECT_NE(Log().find("\n装入成功.\n"), std::string::npos) << Log();
  EXPECT_EQ(form1->FFmpegQueue1.TasksCount(), 0);  // nothing held open until the start

  form1->cbExistingFile->setCurrentIndex(1);  // "直接覆盖该文件"
  AddOne(Copy(qvtest::TFixture::MpegPs, src + "/clip.mpg"));
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(form1->Slots.IO1[1].FileFormat, "");
  EXPECT_EQ(Slot(1).FileName, out + "/clip.mp4");
}

TEST_F(ConvertTest, SourceInTheOutputFolderIsNeverOverwritten) {
  const std::string source = Copy(qvtest::TFixture::Mp4, out + "/clip.mp4");
  const auto size = fs::file_size(source);
  form1->cbExistingFile->setCurrentIndex(1);
  AddOne(source);
  ASSERT_EQ(Rows(), 1) << Log();
  EXPECT_EQ(Slot(0).FileName, out + "/clip(New_1).mp4");
  EXPECT_EQ(fs::file_size(source), size);

  // At start too: the row's name would now be its own source.
  CopyStreams();
  form1->Slots.OO1[0].FileName = out + "/clip.mp4";
  form1->btnStartClick();
  ASSERT_TRUE(WaitFor([&] { return BatchEnded(); })) << Log();
  EXPECT_EQ(fs::file_size(source), size);
  EXPECT_TRUE(fs::exists(out + "/clip(New_1).mp4"));
  EXPECT_GT(fs::file_size(out + "/clip(New_1).mp4"), 0u);
}

TEST_F(ConvertTest, UnreadableOneFileIsReportedAndAddsNoRow) {
  const std::string text = src + "/notes.avi";
  Touch(text);
  platform.FileAnswers.push_back(text);  // refused before the chooser opens
  form1->Button6Click();
  EXPECT_EQ(Rows(), 0);
  ASSERT_EQ(platform.Messages.size(), 1u);
  EXPECT_EQ(platform.Messages[0].Text,
            "这个文件没有添加到转换列表：\n\nnotes.avi：无法识别的音频或视频文件，可能已损坏");
  EXPECT_NE(platform.Messages[0].Detail.find(text), std::string::npos);
  EXPECT_EQ(platform.Messages[0].Caption, "提示");
  EXPECT_NE(Log().find("***文件打开失败 "), std::string::npos);

  // A cancelled chooser adds nothing and says nothing.
  platform.FileAnswers.push_back(Copy(qvtest::TFixture::Mp4, src + "/a.mp4"));
  CancelChooser();
  form1->Button6Click();
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(platform.Messages.size(), 1u);
}

TEST_F(ConvertTest, SeveralFilesAreAddedInNameOrder) {
  const std::string a = Copy(qvtest::TFixture::Avi, src + "/a.rmvb");
  const std::string b = Copy(qvtest::TFixture::MpegTs, src + "/b.ts");
  platform.FilesAnswers.push_back({b, a});
  AnswerChooser(kMp4Mpeg4);
  form1->Button22Click();
  ASSERT_EQ(Rows(), 2) << Log();
  EXPECT_EQ(Cell(0, TAdvListView::colSource), a);
  EXPECT_EQ(Cell(1, TAdvListView::colSource), b);
  EXPECT_EQ(Cell(1, TAdvListView::colNumber), "2");
  EXPECT_EQ(Slot(0).FileName, out + "/a.mp4");
  EXPECT_EQ(Slot(1).FileName, out + "/b.mp4");
  EXPECT_EQ(form1->AdvListView1->SelectedRow(), 1);
}

TEST_F(ConvertTest, FolderAddNamesTheFilesItLeftOut) {
  fs::create_directories(src + "/mixed");
  Touch(src + "/mixed/x.txt");
  Copy(qvtest::TFixture::Avi, src + "/mixed/y.avi");
  platform.FolderAnswers.push_back(src + "/mixed");
  AnswerChooser(kMp4Mpeg4);
  form1->Button25Click();
  ASSERT_EQ(Rows(), 1) << Log();
  EXPECT_EQ(Cell(0, TAdvListView::colSource), src + "/mixed/y.avi");
  ASSERT_EQ(platform.Messages.size(), 1u);
  EXPECT_EQ(platform.Messages[0].Text,
            "这个文件没有添加到转换列表：\n\nx.txt：文本文件，不是音频或视频文件");
  EXPECT_NE(Log().find("***文件打开失败 "), std::string::npos);
  platform.Messages.clear();

  // Only text files: a message, although the list already has a row.
  fs::create_directories(src + "/texts");
  Touch(src + "/texts/a.txt");
  Touch(src + "/texts/b.txt");
  platform.FolderAnswers.push_back(src + "/texts");
  form1->Button25Click();  // no format chooser: nothing to add
  EXPECT_EQ(Rows(), 1);
  ASSERT_EQ(platform.Messages.size(), 1u);
  EXPECT_EQ(
      platform.Messages[0].Text.rfind("在该目录没有发现可以用的视频或音频文件！\n\na.txt：", 0), 0u)
      << platform.Messages[0].Text;
  EXPECT_EQ(platform.ChooserTitles.back(), "选择目录");
}

// "直接复制" on (as it starts): the options dialog says the fitting film's streams are
// copied, and the row copies them; off, the same film is encoded and the setting
// outlives the window.
TEST_F(ConvertTest, CopySettingShowsInTheOptionsDialogAndIsKept) {
  if (!qvtest::HasEncoder("libx264")) GTEST_SKIP() << "no libx264";
  constexpr int kMp4H264 = 2803;  // H.264 800x600 29.97 fps 1500 kbit/s, AAC 128 kbit/s 48 kHz
  // A film the preset's first choices already describe: H.264 High 800x600 at 29.97 fps
  // below its bit rate, AAC stereo 48 kHz.
  qvtest::TClipParams p;
  p.VideoCodec = "libx264";
  p.Width = 800;
  p.Height = 600;
  p.FrameRateNum = 30000;
  p.FrameRateDen = 1001;
  p.DurationSec = 1.0;
  p.VideoBitRate = 600000;
  p.Audio = {qvtest::TAudioTrack{"aac", 48000, 2, 96000}};
  const std::string film = src + "/film.mp4";
  qvtest::WriteClip(p, film);
  ASSERT_TRUE(form1->cbCopyFitting->isChecked());

  const QString copied = QStringLiteral("视频编码：直接复制（不重新编码）　音频编码：直接复制（不重新编码）");
  struct TCase {
    bool Copy;
    QString Line;
    const char *VideoCodec;
  } cases[] = {
      {true, copied, "copy"},
      {false, QStringLiteral("视频编码：H.264　音频编码：AAC"), "libx264"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Copy);
    form1->cbCopyFitting->setChecked(c.Copy);
    QString line;
    // A film already in the list in this format is not added twice: each case its own copy.
    const std::string source = src + (c.Copy ? "/copied.mp4" : "/encoded.mp4");
    std::filesystem::copy_file(film, source, std::filesystem::copy_options::overwrite_existing);
    platform.FileAnswers.push_back(source);
    AnswerChooser(kMp4H264, {}, [&] { line = form8->CodecsLabel->text(); });
    const int rows = Rows();
    form1->Button6Click();
    ASSERT_EQ(Rows(), rows + 1) << Log();
    EXPECT_EQ(line, c.Line);
    EXPECT_EQ(Slot(rows).VideoCodec, c.VideoCodec);
    EXPECT_EQ(TIniFile(form1->SettingsFile()).ReadString("Convert", "CopyFittingStreams", "1"),
              c.Copy ? "1" : "0");
  }
  // A new window starts with the choice left off.
  CloseWindow();
  OpenWindow();
  EXPECT_FALSE(form1->cbCopyFitting->isChecked());
}

TEST_F(ConvertTest, PresetCodecRulesReachTheSlots) {
  const std::string clip = Copy(qvtest::TFixture::Mp4, src + "/clip.mp4");
  AddOne(clip, kAviXvid);
  AddOne(clip, kMkvXvid);
  AddOne(clip, kMp4X264);
  AddOne(clip, kMovDefault);
  ASSERT_EQ(Rows(), 4) << Log();
  EXPECT_EQ(Slot(0).VideoCodec, "mpeg4");
  EXPECT_EQ(Slot(0).VideoTag, "XVID");
  EXPECT_EQ(Slot(1).VideoTag, "");
  EXPECT_EQ(Slot(2).VideoCodec, "libx264");
  EXPECT_EQ(Slot(2).VideoPreset, "libx264-default");
  EXPECT_EQ(Slot(2).TimeStart, 0);
  EXPECT_EQ(Slot(3).VideoCodec, "");
  EXPECT_EQ(Slot(3).VideoPreset, "libx264-default");  // libx264 refuses the plain defaults
}

TEST_F(ConvertTest, BatchConvertsEveryRowAndOpensTheFolder) {
  for (const char *name : {"a", "b", "c"})
    AddOne(Copy(qvtest::TFixture::Mp4, src + "/" + name + ".mp4"));
  ASSERT_EQ(Rows(), 3) << Log();
  CopyStreams();
  form1->AdvListView1->clearSelection();
  // The folder changed after adding: the batch writes into the new one.
  const std::string out2 = dir / "out2";
  SetOutputFolder(out2);
  // The pointer rests on "开始" as it is pressed: the batch's summary replaces its hint
  // at once, alone on the status line.
  QStatusTipEvent hint(form1->ToolButton3->statusTip());
  QApplication::sendEvent(form1.get(), &hint);
  EXPECT_EQ(form1->lblStatusLine->text(), form1->ToolButton3->statusTip());
  form1->btnStartClick();
  QApplication::processEvents();
  EXPECT_TRUE(form1->StatusBar1->currentMessage().isEmpty());
  EXPECT_FALSE(form1->ToolButton3->isEnabled());
  EXPECT_TRUE(form1->btnPause->isEnabled());
  EXPECT_FALSE(form1->ToolButtonAdd->isEnabled());
  // The batch at a glance: the title carries the share, the status bar the summary,
  // and every file weighs its probed duration.
  EXPECT_EQ(form1->windowTitle(), QStringLiteral("0% - Quorvel手机视频格式转换器"));
  EXPECT_TRUE(form1->lblStatusLine->text().startsWith(QStringLiteral("已完成 0/3 个文件")))
      << form1->lblStatusLine->text().toStdString();
  for (int r = 0; r < 3; ++r) EXPECT_EQ(form1->AdvListView1->Duration(r) / 100000, 20) << r;
  ASSERT_TRUE(WaitFor([&] { return BatchEnded(); })) << Log();
  // Each finished row's time is its 2 s source's end.
  for (int r = 0; r < 3; ++r)
    EXPECT_EQ(form1->AdvListView1->item(r, TAdvListView::colTime)->text().toStdString(),
              "00:00:02")
        << r;
  EXPECT_EQ(form1->BatchSummary().FilesFinished(), 3);
  EXPECT_EQ(form1->BatchSummary().Percent(), 100);
  EXPECT_EQ(form1->windowTitle(), QStringLiteral("Quorvel手机视频格式转换器"));
  ASSERT_EQ(platform.Notifications.size(), 1u);
  EXPECT_EQ(platform.Notifications[0].Title, "转换完成");
  EXPECT_EQ(platform.Notifications[0].Body, "3 个文件转换完成");
  EXPECT_EQ(form1->lblStatusLine->text(), QStringLiteral("转换完成：3 个文件转换完成"));
  EXPECT_EQ(platform.Notifications[0].Folder, out2);
  // Rows run side by side, so a later row may end before an earlier one.
  ASSERT_TRUE(WaitFor(
      [&] { return State(0) == "完成" && State(1) == "完成" && State(2) == "完成"; }, 3000));
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(State(r), "完成") << r;
    EXPECT_EQ(form1->AdvListView1->Progress(r), 100) << r;
    EXPECT_NE(Cell(r, TAdvListView::colSize), "0.00MB") << r;
    EXPECT_EQ(Cell(r, TAdvListView::colTime), "00:00:02") << r;
  }
  for (const char *name : {"a", "b", "c"})
    EXPECT_GT(fs::file_size(out2 + "/" + name + ".mp4"), 0u) << name;
  EXPECT_FALSE(fs::exists(out + "/a.mp4"));
  EXPECT_EQ(platform.Opened, std::vector<std::string>{out2});
  EXPECT_EQ(form1->FFmpegQueue1.TasksCount(), 0);
  EXPECT_TRUE(form1->ToolButtonAdd->isEnabled());
  EXPECT_FALSE(form1->btnStop->isEnabled());

  // Every row is finished: "开始" asks before doing them all again. Refused, nothing runs.
  const std::size_t asked = platform.Messages.size();
  platform.MessageAnswers.push_back(TMsgResult::Cancel);
  form1->btnStartClick();
  ASSERT_EQ(platform.Messages.size(), asked + 1);
  EXPECT_EQ(platform.Messages.back().Text, kConvertAllAgainQuestion);
  EXPECT_EQ(platform.Messages.back().Buttons, TMsgButtons::OkCancel);
  EXPECT_FALSE(form1->FFmpegQueue1.Working());
  EXPECT_EQ(State(0), "完成");

  // Accepted, with "(New_" names decided against what is on disk now.
  fs::remove(out2 + "/a.mp4");
  form1->Slots.OO1[0].FileName = out2 + "/a(New_1).mp4";
  platform.MessageAnswers.push_back(TMsgResult::Ok);
  form1->btnStartClick();
  ASSERT_TRUE(WaitFor([&] { return BatchEnded(); })) << Log();
  EXPECT_TRUE(fs::exists(out2 + "/a.mp4"));
  EXPECT_FALSE(fs::exists(out2 + "/a(New_1).mp4"));
  EXPECT_TRUE(fs::exists(out2 + "/b(New_1).mp4"));  // b.mp4 is only replaced on request
}

// "开始" runs what is not done yet: finished rows keep their files and are not converted
// again beside them as "(New_1)" copies; failed rows and rows added since run.
TEST_F(ConvertTest, StartLeavesFinishedRowsAlone) {
  for (const char *name : {"a", "b"}) AddOne(Copy(qvtest::TFixture::Mp4, src + "/" + name + ".mp4"));
  ASSERT_EQ(Rows(), 2) << Log();
  CopyStreams();
  form1->Slots.OO1[1].VideoCodec = "no_such_encoder";
  form1->btnStartClick();
  ASSERT_TRUE(WaitFor([&] { return BatchEnded() && State(0) == "完成"; })) << Log();
  EXPECT_EQ(State(1), "失败");

  AddOne(Copy(qvtest::TFixture::Mp4, src + "/c.mp4"));
  CopyStreams();  // b can run now
  const std::size_t asked = platform.Messages.size();
  form1->btnStartClick();
  ASSERT_TRUE(WaitFor([&] { return BatchEnded() && State(1) == "完成" && State(2) == "完成"; }))
      << Log();
  EXPECT_EQ(platform.Messages.size(), asked);  // no question: there was work to do
  EXPECT_EQ(State(0), "完成");
  EXPECT_EQ(form1->AdvListView1->Progress(0), 100);
  EXPECT_EQ(Cell(0, TAdvListView::colTime), "00:00:02");
  std::vector<std::string> written;
  for (const auto &e : fs::directory_iterator(out)) written.push_back(e.path().filename().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"a.mp4", "b.mp4", "c.mp4"}));
  EXPECT_EQ(platform.Notifications.back().Body, "2 个文件转换完成");
}

// The list survives a run that did not end normally: the file a killed window leaves
// behind is offered back at the next start, each row with its records and state (a row
// that was converting is ready again); a normal end leaves nothing to offer, and a
// damaged file is passed over with a line in the log.
TEST_F(ConvertTest, AListLeftBehindIsOfferedBackWithItsStates) {
  qvtest::TClipParams params;
  params.DurationSec = 4;
  const std::string longClip = qvtest::MakeClip(params);
  AddOne(Copy(qvtest::TFixture::Mp4, src + "/short.mp4"));
  AddOne(longClip);
  AddOne(Copy(qvtest::TFixture::Mp4, src + "/waiting.mp4"));
  ASSERT_EQ(Rows(), 3) << Log();
  CopyStreams(true);
  form1->cbConcurrentFiles->setCurrentIndex(1);  // one at a time
  form1->btnStartClick();
  ASSERT_TRUE(WaitFor([&] { return State(0) == "完成" && State(1) == "转换中..."; })) << Log();
  const std::string file = form1->RecoveryFile();
  ASSERT_TRUE(WaitFor([&] {
    return ReadFileBytes(file).find("state=converting") != std::string::npos;
  }, 5000));
  const std::string left = ReadFileBytes(file);  // what a kill at this moment leaves
  CloseWindow();
  EXPECT_FALSE(fs::exists(file));

  WriteFileBytes(file, left);
  OpenWindow();
  const std::size_t asked = platform.Messages.size();
  platform.MessageAnswers.push_back(TMsgResult::Ok);
  ASSERT_TRUE(WaitFor([&] { return Rows() == 3; }, 5000)) << Log();
  ASSERT_EQ(platform.Messages.size(), asked + 1);
  EXPECT_EQ(platform.Messages.back().Text, kRestoreListQuestion);
  EXPECT_EQ(platform.Messages.back().Buttons, TMsgButtons::OkCancel);
  EXPECT_EQ(State(0), "完成");
  EXPECT_EQ(State(1), "准备");
  EXPECT_EQ(State(2), "准备");
  EXPECT_EQ(Cell(0, TAdvListView::colTime), "00:00:02");
  EXPECT_EQ(Cell(1, TAdvListView::colSource), longClip);
  EXPECT_EQ(Cell(1, TAdvListView::colNumber), "2");
  EXPECT_EQ(Slot(1).VideoCodec, "copy");
  EXPECT_EQ(Slot(1).FileName, out + "/" + fs::path(longClip).stem().string() + ".mp4");
  EXPECT_EQ(form1->Slots.IO1[1].ExtOptions, "re");
  EXPECT_TRUE(form1->Slots.InvariantHolds(3));
  EXPECT_EQ(form1->Model.Item(2).PresetId, kMp4Mpeg4);
  EXPECT_EQ(form1->Model.RowsToRun(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(form1->ToolButton3->isEnabled());
  // Kept again from now on.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(file); }, 5000));

  // Declined: the old list is gone for good.
  CloseWindow();
  WriteFileBytes(file, left);
  OpenWindow();
  platform.MessageAnswers.push_back(TMsgResult::Cancel);
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(file); }, 5000));
  EXPECT_EQ(Rows(), 0);

  // Damaged (cut short): no question, a line in the log, the program starts empty.
  CloseWindow();
  WriteFileBytes(file, left.substr(0, left.size() / 2));
  OpenWindow();
  const std::size_t before = platform.Messages.size();
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(file); }, 5000));
  EXPECT_EQ(platform.Messages.size(), before);
  EXPECT_EQ(Rows(), 0);
  EXPECT_NE(Log().find("转换列表的恢复文件已损坏，已忽略: " + file), std::string::npos) << Log();
}

// A batch that would not fit on the output folder's disk asks first: cancelled, nothing
// starts and nothing is written; confirmed, it runs.
TEST_F(ConvertTest, ABatchTooLargeForTheDiskAsksBeforeItStarts) {
  AddOne(Copy(qvtest::TFixture::Mp4, src + "/a.mp4"));
  ASSERT_EQ(Rows(), 1) << Log();
  fs::create_directories(out);
  const int64_t free = FreeBytes(out);
  ASSERT_GT(free, 0);
  // The row's probed duration is what the estimate weighs: make it a film far longer
  // than the disk holds at the row's bit rates.
  int64_t duration = 1'000'000;
  while (EstimatedOutputBytes(duration, Slot(0).VideoBitrate, Slot(0).AudioBitrate) <= 2 * free)
    duration *= 2;
  form1->AdvListView1->SetDuration(0, duration);

  platform.MessageAnswers.push_back(TMsgResult::Cancel);
  form1->btnStartClick();
  ASSERT_EQ(platform.Messages.size(), 1u) << Log();
  const TScriptedPlatform::TMessage &asked = platform.Messages[0];
  // Other tests write beside this one: the free space it names may have moved a little.
  EXPECT_EQ(asked.Text.rfind("输出文件夹所在磁盘只剩 ", 0), 0u) << asked.Text;
  EXPECT_NE(asked.Text.find("空间可能不够。仍然开始转换吗？"), std::string::npos) << asked.Text;
  EXPECT_EQ(asked.Buttons, TMsgButtons::OkCancel);
  EXPECT_EQ(State(0), "准备");
  EXPECT_EQ(form1->FFmpegQueue1.TasksCount(), 0);
  EXPECT_TRUE(form1->ToolButtonAdd->isEnabled());
  EXPECT_FALSE(form1->btnStop->isEnabled());
  EXPECT_TRUE(fs::is_empty(out));

  platform.MessageAnswers.push_back(TMsgResult::Ok);
  form1->btnStartClick();
  ASSERT_TRUE(WaitFor([&] { return BatchEnded(); })) << Log();
  EXPECT_EQ(platform.Messages.size(), 2u);
  ASSERT_TRUE(WaitFor([&] { return State(0) == "完成"; }, 3000)) << Log();
  EXPECT_GT(fs::file_size(out + "/a.mp4"), 0u);
}

TEST_F(ConvertTest, StopDuringAPauseAsksFirstThenEndsTheBatch) {
  qvtest::TClipParams params;
  params.DurationSec = 4;
  const std::string longClip = qvtest::MakeClip(params);
  AddOne(Copy(qvtest::TFixture::Mp4, src + "/short.mp4"));
  AddOne(longClip);
  ASSERT_EQ(Rows(), 2) << Log();
  CopyStreams(true);
  form1->cbCompletionAction->setCurrentIndex(1);  // "关闭计算机"
  form1->cbConcurrentFiles->setCurrentIndex(1);   // "1个文件": the short row ends first
  form1->btnStartClick();
  ASSERT_TRUE(WaitFor([&] { return State(1) == "转换中..."; })) << Log();
  form1->btnPauseClick();
  EXPECT_EQ(State(1), "暂停");
  EXPECT_TRUE(form1->ToolButton3->isEnabled());
  EXPECT_FALSE(form1->btnPause->isEnabled());

  platform.MessageAnswers.push_back(TMsgResult::Cancel);
  form1->btnStopClick();
  ASSERT_EQ(platform.Messages.size(), 1u);
  EXPECT_EQ(platform.Messages[0].Text, "您确实要终止目前的转换工作吗？");
  EXPECT_EQ(platform.Messages[0].Caption, "提示信息");
  EXPECT_EQ(platform.Messages[0].Buttons, TMsgButtons::OkCancel);
  EXPECT_TRUE(form1->FFmpegQueue1.Working());
  EXPECT_EQ(form1->Form_pause, "YES");

  platform.MessageAnswers.push_back(TMsgResult::Ok);
  form1->btnStopClick();
  ASSERT_TRUE(WaitFor([&] { return BatchEnded(); })) << Log();
  EXPECT_EQ(State(1), "停止");
  EXPECT_EQ(form1->Form_stop, "YES");
  ASSERT_EQ(platform.Notifications.size(), 1u);
  EXPECT_EQ(platform.Notifications[0].Title, "转换已停止");
  // The stopped row keeps what it had converted; the end counts it as stopped.
  EXPECT_EQ(platform.Notifications[0].Body,
            "1 个文件已完成，1 个文件停止（其中 1 个保留了停止前转换的部分）");
  EXPECT_EQ(platform.PowerOffRequests, 1);
}

// Counts the queue's terminate notifications per task before the window handles them.
class TEndCounter {
 public:
  explicit TEndCounter(TForm1 &AForm) : FOriginal(AForm.FFmpegQueue1.OnTerminate) {
    AForm.FFmpegQueue1.OnTerminate = [this](TCustomFFmpegQueue *ASender,
                                            const TTerminateInfo &AInfo) {
      {
        std::lock_guard<std::mutex> g(FLock);
        ++FEnds[AInfo.TaskIndex];
      }
      if (AInfo.TaskIndex >= 0) ++TasksEnded;
      FOriginal(ASender, AInfo);
    };
  }
  [[nodiscard]] std::map<int, int> Ends() {
    std::lock_guard<std::mutex> g(FLock);
    return FEnds;
  }
  std::atomic<int> TasksEnded{0};

 private:
  TCustomFFmpegQueue::TTerminateEvent FOriginal;
  std::mutex FLock;  // guards FEnds
  std::map<int, int> FEnds;
};

TEST_F(ConvertTest, SeveralRowsRunAtOnceEachWithItsOwnCells) {
  qvtest::TClipParams params;
  params.DurationSec = 3;
  const std::string clip = qvtest::MakeClip(params);
  for (const char *name : {"a", "b", "c", "d"}) {
    const std::string path = src + "/" + name + ".mp4";
    fs::copy_file(clip, path);
    AddOne(path);
  }
  ASSERT_EQ(Rows(), 4) << Log();
  CopyStreams(true);
  form1->cbConcurrentFiles->setCurrentIndex(3);  // "3个文件"
  TEndCounter ends(*form1);
  form1->btnStartClick();

  // The first three rows run together, the fourth waits; every row's cells only move
  // forward and stay its own.
  std::vector<int> lastPercent(4, 0);
  std::vector<std::string> lastTime(4, "00:00:00");
  bool allThree = false;
  ASSERT_TRUE(WaitFor([&] {
    for (int r = 0; r < 4; ++r) {
      EXPECT_GE(form1->AdvListView1->Progress(r), lastPercent[static_cast<std::size_t>(r)]) << r;
      EXPECT_GE(Cell(r, TAdvListView::colTime), lastTime[static_cast<std::size_t>(r)]) << r;
      lastPercent[static_cast<std::size_t>(r)] = form1->AdvListView1->Progress(r);
      lastTime[static_cast<std::size_t>(r)] = Cell(r, TAdvListView::colTime);
    }
    allThree = State(0) == "转换中..." && State(1) == "转换中..." && State(2) == "转换中...";
    return allThree && Cell(0, TAdvListView::colTime) >= "00:00:01";
  })) << Log();
  EXPECT_EQ(State(3), "准备");
  EXPECT_EQ(Cell(3, TAdvListView::colTime), "00:00:00");
  EXPECT_EQ(Log().find("同时转换3个文件") != std::string::npos, true) << Log();

  // Pause stops all three; stop during the pause ends each task once and the batch once.
  form1->btnPauseClick();
  for (int r = 0; r < 3; ++r) EXPECT_EQ(State(r), "暂停") << r;
  EXPECT_EQ(State(3), "准备");
  platform.MessageAnswers.push_back(TMsgResult::Ok);
  form1->btnStopClick();
  ASSERT_TRUE(WaitFor([&] { return BatchEnded(); })) << Log();
  QElapsedTimer settle;
  settle.start();
  WaitFor([&] { return settle.elapsed() > 700; });  // any late or doubled notification
  EXPECT_EQ(ends.Ends(), (std::map<int, int>{{-1, 1}, {0, 1}, {1, 1}, {2, 1}, {3, 1}}));
  for (int r = 0; r < 3; ++r) EXPECT_EQ(State(r), "停止") << r;
  EXPECT_EQ(State(3), "准备");
  EXPECT_EQ(platform.Opened, std::vector<std::string>{out});  // the completion action, once
  EXPECT_FALSE(fs::exists(out + "/d.mp4"));                   // never started
}

// Rows that run beside others share the cores out among their codecs; a row left to
// finish alone at the end of the batch takes every core.
TEST_F(ConvertTest, RowsRunningBesideOthersShareTheCoresAndOneLeftAloneTakesThemAll) {
  const int cores = ThisMachine().Cores;
  if (cores < 2) GTEST_SKIP() << "one core: every conversion runs with one thread";
  for (const char *name : {"a", "b", "c"})
    AddOne(Copy(qvtest::TFixture::Mp4, src + "/" + name + ".mp4"), kMp4X264);
  ASSERT_EQ(Rows(), 3) << Log();
  form1->cbConcurrentFiles->setCurrentIndex(2);  // "2个文件"
  form1->btnStartClick();
  ASSERT_TRUE(WaitFor([&] { return BatchEnded(); }, 120000)) << Log();
  for (int r = 0; r < 3; ++r) ASSERT_EQ(State(r), "完成") << r << Log();
  // a and b run side by side; c starts when one of them ends and then runs alone.
  const int beside = ThreadsBeside(cores, 2);
  EXPECT_EQ(qvtest::X264Threads(out + "/a.mp4"), beside);
  EXPECT_EQ(qvtest::X264Threads(out + "/b.mp4"), beside);
  const int alone = qvtest::X264Threads(out + "/c.mp4");
  EXPECT_GT(alone, beside);
}

int OpenDescriptors() {
  DIR *d = opendir("/proc/self/fd");
  if (!d) return -1;
  int n = 0;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

// A full list converts holding the files of its running rows only.
TEST_F(ConvertTest, FullListConvertsWithABoundedNumberOfOpenFiles) {
  qvtest::TClipParams params;
  params.DurationSec = 0.2;
  params.Width = 64;
  params.Height = 48;
  const std::string clip = qvtest::MakeClip(params);
  const std::string many = src + "/many";
  fs::create_directories(many);
  for (int i = 0; i < kSlotCount; ++i)
    fs::copy_file(clip, many + "/clip" + std::to_string(i) + ".mp4");
  const int before = OpenDescriptors();
  platform.FolderAnswers.push_back(many);
  AnswerChooser(kMp4Mpeg4);
  form1->Button25Click();
  ASSERT_EQ(Rows(), kSlotCount) << Log();
  // Adding holds no task's files: what stays open is the queue's probe on the last
  // source it read and what the dialogs opened.
  EXPECT_LE(OpenDescriptors(), before + 4);
  // Nor any file: an output appears when its conversion starts.
  EXPECT_TRUE(fs::is_empty(out));
  CopyStreams();

  std::atomic<bool> stop{false};
  std::atomic<int> peak{0}, peakParts{0};
  std::thread sampler([&] {
    for (int round = 0; !stop; ++round) {
      peak = std::max(peak.load(), OpenDescriptors());
      if (round % 10 == 0) {
        int parts = 0;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(out, ec))
          parts += e.path().filename().string().find(".quorvel-part-") != std::string::npos;
        peakParts = std::max(peakParts.load(), parts);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  form1->cbConcurrentFiles->setCurrentIndex(4);  // "4个文件"
  form1->btnStartClick();
  const bool ended = WaitFor([&] { return BatchEnded(); }, 240000);
  stop = true;
  sampler.join();
  ASSERT_TRUE(ended) << Log();
  // Four running rows at most, beside what the window had before: each holds its source,
  // its part file with the lock on it, and the output check's reading at its end.
  EXPECT_LE(peak - before, 24) << "before " << before << ", peak " << peak;
  EXPECT_LE(peak.load(), 100);
  // The unfinished outputs at any time are those of the running rows.
  EXPECT_GE(peakParts.load(), 1);
  EXPECT_LE(peakParts.load(), 4);
  int outputs = 0;
  for (const auto &e : fs::directory_iterator(out)) outputs += e.path().extension() == ".mp4";
  EXPECT_EQ(outputs, kSlotCount);
  ASSERT_TRUE(WaitFor([&] { return State(kSlotCount - 1) == "完成"; }, 3000));
  EXPECT_EQ(State(0), "完成");
}

TEST_F(ConvertTest, PauseThenStartResumes) {
  qvtest::TClipParams params;
  params.DurationSec = 4;
  AddOne(qvtest::MakeClip(params));
  CopyStreams(true);
  form1->cbCompletionAction->setCurrentIndex(0);
  form1->btnStartClick();
  ASSERT_TRUE(WaitFor([&] { return State(0) == "转换中..."; })) << Log();
  form1->btnPauseClick();
  EXPECT_EQ(State(0), "暂停");
  form1->btnStartClick();
  EXPECT_EQ(form1->Form_pause, "NO");
  EXPECT_TRUE(form1->btnPause->isEnabled());
  EXPECT_FALSE(form1->ToolButton3->isEnabled());
  ASSERT_TRUE(WaitFor([&] { return BatchEnded(); })) << Log();
  ASSERT_TRUE(WaitFor([&] { return State(0) == "完成"; }, 3000));
  EXPECT_TRUE(platform.Opened.empty());
}

TEST_F(ConvertTest, SourceOfUnknownDurationShowsNAThenEnds) {
  qvtest::TClipParams params;  // a raw elementary stream: no duration anywhere
  params.Container = "m4v";
  params.Audio.clear();
  AddOne(qvtest::MakeClip(params));
  ASSERT_EQ(Rows(), 1) << Log();
  form1->Slots.IO1[0].ExtOptions = "re";  // read at its own pace: the run lasts 2 s
  form1->btnStartClick();
  ASSERT_TRUE(WaitFor([&] { return State(0) == "转换中..."; })) << Log();
  EXPECT_EQ(form1->AdvListView1->ProgressText(0), QStringLiteral("N/A"));
  EXPECT_EQ(Cell(0, TAdvListView::colTime).substr(0, 6), "00:00:");
  ASSERT_TRUE(WaitFor([&] { return BatchEnded(); })) << Log();
  // The finished task's delayed mark replaces "N/A" with 100.
  ASSERT_TRUE(WaitFor([&] { return form1->AdvListView1->Progress(0) == 100; }, 3000));
  EXPECT_EQ(State(0), "完成");
  EXPECT_GT(fs::file_size(Slot(0).FileName), 0u);
}

TEST_F(ConvertTest, RowWhoseSourceVanishedIsMarkedAndOthersKeepTheirRows) {
  const std::string gone = Copy(qvtest::TFixture::Mp4, src + "/gone.mp4");
  AddOne(gone);
  AddOne(Copy(qvtest::TFixture::Mp4, src + "/kept.mp4"));
  ASSERT_EQ(Rows(), 2);
  CopyStreams();
  fs::remove(gone);
  form1->AdvListView1->clearSelection();
  form1->btnStartClick();
  ASSERT_TRUE(WaitFor([&] { return BatchEnded(); })) << Log();
  ASSERT_TRUE(WaitFor([&] { return State(1) == "完成"; }, 3000));
  EXPECT_EQ(State(0), "失败");
  ASSERT_EQ(platform.Messages.size(), 1u);  // why the row cannot run
  EXPECT_EQ(platform.Messages[0].Icon, TMsgIcon::Warning);
  EXPECT_NE(platform.Messages[0].Text.find("gone.mp4"), std::string::npos)
      << platform.Messages[0].Text;
  EXPECT_EQ(form1->AdvListView1->Progress(0), 0);
  EXPECT_TRUE(fs::exists(out + "/kept.mp4"));
  ASSERT_EQ(platform.Notifications.size(), 1u);
  EXPECT_EQ(platform.Notifications[0].Body, "1 个文件转换完成，1 个文件失败");
}

}  // namespace

namespace {

// The conversion process of a row dies in the middle of its conversion: that row fails
// with its reason, nothing half-made is left, the next rows convert and the window lives.
class ConvertWorkerKilled : public ConvertTest, public ::testing::WithParamInterface<int> {};

TEST_P(ConvertWorkerKilled, TheRowFailsWithItsReasonAndTheOthersConvert) {
  for (const char *name : {"a", "b", "c"})
    AddOne(Copy(qvtest::TFixture::Mp4, src + "/" + name + ".mp4"));
  ASSERT_EQ(Rows(), 3) << Log();
  CopyStreams(true);  // each row takes its clip's 2 s
  form1->cbConcurrentFiles->setCurrentIndex(1);  // "1个文件"
  form1->AdvListView1->clearSelection();
  form1->btnStartClick();
  bool killed = false;
  ASSERT_TRUE(WaitFor([&] {
    if (!killed && form1->AdvListView1->Progress(1) > 0)
      if (const int pid = form1->FFmpegQueue1.WorkerPid(1)) killed = ::kill(pid, GetParam()) == 0;
    return BatchEnded();
  })) << Log();
  ASSERT_TRUE(killed);
  ASSERT_TRUE(WaitFor([&] { return State(0) == "完成" && State(2) == "完成"; }, 3000)) << Log();
  EXPECT_EQ(State(1), "失败");
  const std::string tip =
      form1->AdvListView1->item(1, TAdvListView::colState)->toolTip().toStdString();
  EXPECT_NE(tip.find("转换进程意外终止"), std::string::npos) << tip;
  ASSERT_EQ(platform.Messages.size(), 1u);
  EXPECT_NE(platform.Messages[0].Text.find("转换进程意外终止"), std::string::npos)
      << platform.Messages[0].Text;
  std::vector<std::string> written;
  for (const auto &e : fs::directory_iterator(out)) written.push_back(e.path().filename().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"a.mp4", "c.mp4"}));
  // The window goes on: the list can be added to and started again.
  EXPECT_TRUE(form1->ToolButtonAdd->isEnabled());
  EXPECT_TRUE(form1->ToolButton3->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Signals, ConvertWorkerKilled, ::testing::Values(SIGSEGV, SIGKILL, SIGABRT));

TEST_F(ConvertTest, ClosingDuringABatchAsksThenStopsAndWaits) {
  qvtest::TClipParams params;
  params.DurationSec = 4;
  AddOne(qvtest::MakeClip(params));
  CopyStreams(true);
  form1->show();
  form1->btnStartClick();
  ASSERT_TRUE(WaitFor([&] { return State(0) == "转换中..."; })) << Log();

  // Cancel keeps the window and the conversion.
  platform.MessageAnswers.push_back(TMsgResult::Cancel);
  EXPECT_FALSE(form1->close());
  ASSERT_EQ(platform.Messages.size(), 1u);
  EXPECT_EQ(platform.Messages[0].Text, kCloseDuringBatchQuestion);
  EXPECT_EQ(platform.Messages[0].Buttons, TMsgButtons::OkCancel);
  EXPECT_TRUE(form1->isVisible());
  EXPECT_TRUE(form1->FFmpegQueue1.Working());
  EXPECT_FALSE(form1->FFmpegQueue1.Terminated());

  QElapsedTimer t;
  t.start();
  platform.MessageAnswers.push_back(TMsgResult::Ok);
  EXPECT_TRUE(form1->close());
  // Returned once the conversion had ended, well before the clip's own end.
  EXPECT_TRUE(form1->FFmpegQueue1.Terminated());
  EXPECT_LT(t.elapsed(), 3000);
  EXPECT_TRUE(platform.Opened.empty());
  EXPECT_EQ(State(0), "转换中...");  // no notification reached the closing window
  // Closing stops like 停止: what was converted stays, under the row's output name.
  const std::string kept = form1->AdvListView1->OutputFile(0).toStdString();
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(out)) names.push_back(e.path().string());
  EXPECT_EQ(names, std::vector<std::string>{kept});
  TAVProbe probe;
  EXPECT_TRUE(probe.LoadFile(kept)) << kept;
}

TEST_F(ConvertTest, ClosingAnIdleWindowAsksNothing) {
  form1->show();
  EXPECT_TRUE(form1->close());
  EXPECT_TRUE(platform.Messages.empty());
}

}  // namespace

namespace {

// A thread that logs while the UI thread waits for it must not stall; its lines reach the
// log whole and in order, ahead of a line the UI thread logs afterwards.
TEST_F(ConvertTest, LinesOfAThreadTheWindowWaitsForArriveInOrder) {
  form1->mmoLog->clear();
  uint32_t worker = 0;
  std::thread t([&] {
    worker = CurrentThreadID();
    for (int i = 0; i < 200; ++i)
      GlobalLogger().Log(nullptr, llWarning, "line " + std::to_string(i));
  });
  t.join();  // no event is served meanwhile
  GlobalLogger().Log(nullptr, llError, std::string("after"));
  const QStringList lines = form1->mmoLog->toPlainText().split('\n');
  ASSERT_EQ(lines.size(), 201);
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(lines[i].toStdString(),
              "#" + std::to_string(worker) + ".4: line " + std::to_string(i));
  EXPECT_EQ(lines[200].toStdString(), "#" + std::to_string(CurrentThreadID()) + ".3: after");
}

}  // namespace
