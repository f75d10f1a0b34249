// What a row says is what is on disk: a failed row keeps "失败" with its reason in
// Chinese, an output that fails its check is not "完成", a stop keeps what was converted
// (nothing when no picture or sound was written), the output folder is checked before
// any work, one batch never writes two rows into one file, and a source that ends early
// says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "AVProbe.h"
#include "FFmpeg/FFmpeg.h"
#include "JobListView.h"
#include "MediaFixtures.h"
#include "Mp4Boxes.h"
#include "PresetCatalogue.h"
#include "WindowWithDialogs.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMkvXvid = 2806;   // ".mkv", mpeg4

// A folder no new file can be made in, for root too (immutable), or for others by mode.
class TUnwritableFolder {
 public:
  explicit TUnwritableFolder(const std::string &APath) : FPath(APath) {
    fs::create_directories(APath);
    if (::geteuid() != 0) {
      FDone = ::chmod(APath.c_str(), 0555) == 0;
      return;
    }
    const int fd = ::open(APath.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      FDone = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
  }
  ~TUnwritableFolder() {
    if (::geteuid() != 0) {
      ::chmod(FPath.c_str(), 0755);
      return;
    }
    const int fd = ::open(FPath.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  [[nodiscard]] bool Done() const { return FDone; }

 private:
  std::string FPath;
  bool FDone = false;
};

class OutcomesTest : public ::testing::Test, protected TWindowWithDialogs {
 protected:
  std::string out = dir / "out";
  std::string src = dir / "src";

  void SetUp() override {
    OpenWindow({out, src});
    SetOutputFolder(out);
    form1->cbCompletionAction->setCurrentIndex(0);
  }
  void TearDown() override { CloseWindow(); }

  std::string Cell(int ARow, int ACol) const {
    return form1->AdvListView1->Cell(ARow, ACol).toStdString();
  }
  std::string Tip(int ARow) const {
    return form1->AdvListView1->item(ARow, TAdvListView::colState)->toolTip().toStdString();
  }
  std::string Clip(const std::string &AName, double ASeconds, const std::string &AContainer = "mp4",
                   const std::string &AExt = "mp4") {
    qvtest::TClipParams params;
    params.Container = AContainer;
    params.Extension = AExt;
    params.DurationSec = ASeconds;
    params.Width = 96;
    params.Height = 64;
    const std::string path = src + "/" + AName;
    fs::create_directories(fs::path(path).parent_path());
    qvtest::WriteClip(params, path);
    return path;
  }
  int PartFiles(const std::string &AFolder) const {
    int n = 0;
    for (const auto &e : fs::directory_iterator(AFolder))
      n += IsOutputPartName(e.path().filename().string()) ? 1 : 0;
    return n;
  }
};

}  // namespace

TEST_F(OutcomesTest, TheSelectedFailedRowKeepsFailedAfterTheBatch) {
  AddOne(Clip("a.mp4", 0.5));
  ASSERT_EQ(Rows(), 1) << Log();
  form1->Slots.OO1[0].VideoCodec = "no_such_encoder";
  form1->AdvListView1->SelectRow(0);
  form1->btnStartClick();
  ASSERT_TRUE(WaitFor([&] { return BatchEnded(); })) << Log();
  QApplication::processEvents();
  EXPECT_EQ(State(0), "失败");
  EXPECT_EQ(form1->AdvListView1->Progress(0), 0);
  ASSERT_EQ(platform.Messages.size(), 1u);
  EXPECT_EQ(platform.Messages[0].Icon, TMsgIcon::Warning);
  // The file and a Chinese sentence; the engine's own text stays as the detail.
  EXPECT_NE(platform.Messages[0].Text.find("a.mp4："), std::string::npos) << platform.Messages[0].Text;
  EXPECT_NE(platform.Messages[0].Detail.find("no_such_encoder"), std::string::npos);
  EXPECT_NE(Tip(0).find("no_such_encoder"), std::string::npos) << Tip(0);
  EXPECT_TRUE(fs::is_empty(out));
}

// Failures do not pile up: during the batch each shows on its row, and the batch's end
// says them all in one message, after the rows' states and the summary.
TEST_F(OutcomesTest, ABatchWithThreeFailuresEndsInOneMessage) {
  for (const char *name : {"a.mp4", "b.mp4", "c.mp4", "d.mp4"}) AddOne(Clip(name, 0.5));
  ASSERT_EQ(Rows(), 4) << Log();
  for (int row : {0, 1, 3}) form1->Slots.OO1[row].VideoCodec = "no_such_encoder";
  form1->cbConcurrentFiles->setCurrentIndex(2);  // "2个文件"
  std::vector<std::string> statesWhenAsked;
  bool endedBeforeMessage = false;
  platform.OnMessage = [&](const TScriptedPlatform::TMessage &) {
    for (int r = 0; r < 4; ++r) statesWhenAsked.push_back(State(r));
    endedBeforeMessage = !platform.Notifications.empty();
  };
  form1->btnStartClick();
  ASSERT_TRUE(WaitFor([&] { return BatchEnded(); })) << Log();
  QApplication::processEvents();
  EXPECT_EQ(State(0), "失败");
  EXPECT_EQ(State(1), "失败");
  EXPECT_EQ(State(2), "完成");
  EXPECT_EQ(State(3), "失败");
  ASSERT_EQ(platform.Messages.size(), 1u);
  const TScriptedPlatform::TMessage &told = platform.Messages[0];
  EXPECT_EQ(told.Icon, TMsgIcon::Warning);
  EXPECT_EQ(told.Text.rfind("本次转换有 3 个文件没有完成：", 0), 0u) << told.Text;
  for (const char *name : {"a.mp4：", "b.mp4：", "d.mp4："})
    EXPECT_NE(told.Text.find(name), std::string::npos) << told.Text;
  EXPECT_EQ(told.Text.find("c.mp4"), std::string::npos) << told.Text;
  EXPECT_NE(told.Detail.find("no_such_encoder"), std::string::npos) << told.Detail;
  EXPECT_EQ(statesWhenAsked, (std::vector<std::string>{"失败", "失败", "完成", "失败"}));
  EXPECT_TRUE(endedBeforeMessage);
  ASSERT_EQ(platform.Notifications.size(), 1u);
  EXPECT_EQ(platform.Notifications[0].Body, "1 个文件转换完成，3 个文件失败");
}

TEST_F(OutcomesTest, AnOutputThatFailsItsCheckIsFailedAndRemoved) {
  AddOne(Clip("scribbled.mp4", 4.0));
  ASSERT_EQ(Rows(), 1) << Log();
  CopyStreams(true);
  form1->btnStartClick();
  ASSERT_TRUE(WaitFor([&] { return PartFiles(out) == 1; })) << Log();
  // Something else puts another file in the place of the one being written (the muxer
  // holds its bytes until the end, so scribbling over them would be overwritten).
  form1->btnPauseClick();
  ASSERT_FALSE(BatchEnded());
  for (const auto &e : fs::directory_iterator(out)) {
    const std::string junk = dir / "junk.bin";
    std::ofstream(junk) << std::string(4096, 'x');
    fs::rename(junk, e.path());
  }
  form1->btnStartClick();  // resumes
  ASSERT_TRUE(WaitFor([&] { return BatchEnded(); })) << Log();
  QApplication::processEvents();
  EXPECT_EQ(State(0), "失败");
  EXPECT_NE(Tip(0).find("没有通过检查"), std::string::npos) << Tip(0);
  ASSERT_EQ(platform.Messages.size(), 1u);
  EXPECT_NE(platform.Messages[0].Detail.find("Output check failed"), std::string::npos);
  EXPECT_NE(Log().find("output-check-failed"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(out));  // neither the bad file nor anything under its name
}

TEST_F(OutcomesTest, AStopHalfWayKeepsWhatWasConvertedUnderTheFinalName) {
  AddOne(Clip("long.mp4", 8.0));
  ASSERT_EQ(Rows(), 1);
  // Encoded with the row's preset, read at the clip's own pace.
  form1->Slots.IO1[0].ExtOptions = "re";
  form1->btnStartClick();
  ASSERT_TRUE(WaitFor([&] { return Cell(0, TAdvListView::colTime) >= "00:00:03"; })) << Log();
  EXPECT_EQ(PartFiles(out), 1);
  platform.MessageAnswers.push_back(TMsgResult::Ok);
  form1->btnStopClick();
  ASSERT_TRUE(WaitFor([&] { return BatchEnded(); })) << Log();
  EXPECT_EQ(State(0), "停止");
  const std::string file = out + "/long.mp4";
  const std::string tip = Tip(0);
  const std::string reachedText = "\n已转换到 00:00:0";
  ASSERT_EQ(tip.rfind(file + reachedText, 0), 0u) << tip;
  ASSERT_EQ(tip.size(), file.size() + reachedText.size() + 1) << tip;
  const int reached = tip.back() - '0';
  EXPECT_GE(reached, 3);
  EXPECT_LT(reached, 8);
  EXPECT_EQ(Cell(0, TAdvListView::colTime), "00:00:0" + std::to_string(reached));
  // One whole file: the preset's streams, as long as the tip says, the index in front.
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(out)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"long.mp4"});
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(file)) << probe.LastErrMsg();
  EXPECT_EQ(probe.VideoStreamCount(), 1);
  EXPECT_EQ(probe.AudioStreamCount(), 1);
  const AVFormatContext *ic = probe.FileHandle();
  EXPECT_EQ(ic->streams[probe.FirstVideoStreamIndex()]->codecpar->codec_id, AV_CODEC_ID_MPEG4);
  EXPECT_EQ(ic->streams[probe.FirstAudioStreamIndex()]->codecpar->codec_id, AV_CODEC_ID_MP3);
  const double seconds = probe.FileStreamInfo().Duration / 1e6;
  EXPECT_GE(seconds, reached - 0.2);
  EXPECT_LT(seconds, reached + 1.2);
  EXPECT_TRUE(qvtest::IndexBeforeMediaData(file));
  EXPECT_NE(Log().find("已停止，已转换到 00:00:0" + std::to_string(reached) + ": " + file),
            std::string::npos)
      << Log();
}

TEST_F(OutcomesTest, AStopBeforeAnyPictureOrSoundWasWrittenLeavesNothing) {
  AddOne(Clip("late.mp4", 12.0));
  ASSERT_EQ(Rows(), 1);
  // The part to convert starts at 10 s and the clip is read at its own pace: for ten
  // seconds the conversion runs without writing a picture or a sound.
  form1->Slots.IO1[0].ExtOptions = "re";
  form1->Slots.OO1[0].TimeStart = 10 * 1000000LL;
  form1->btnStartClick();
  // Its output is open (and nothing reports progress before something was written).
  ASSERT_TRUE(WaitFor([&] { return PartFiles(out) == 1; })) << Log();
  platform.MessageAnswers.push_back(TMsgResult::Ok);
  form1->btnStopClick();
  ASSERT_TRUE(WaitFor([&] { return BatchEnded(); })) << Log();
  EXPECT_EQ(State(0), "停止");
  EXPECT_EQ(Tip(0), "转换刚开始就停止了，还没有写出画面或声音，没有留下文件。");
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(OutcomesTest, AStopQuestionStillOpenWhenTheBatchEndsGoesAndStopsNothing) {
  AddOne(Clip("short.mp4", 0.5));
  CopyStreams();
  form1->btnStartClick();
  // The question stays open while the batch ends by itself: it is taken away, since
  // there is nothing left to stop.
  platform.OnMessage = [&](const TScriptedPlatform::TMessage &) {
    EXPECT_TRUE(WaitFor([&] { return BatchEnded(); })) << Log();
  };
  form1->btnStopClick();
  platform.OnMessage = nullptr;
  ASSERT_EQ(platform.Messages.size(), 1u);
  EXPECT_TRUE(platform.Messages[0].Withdrawn);
  EXPECT_EQ(State(0), "完成");
  EXPECT_EQ(form1->Form_stop, "NO");
  EXPECT_TRUE(form1->ToolButton3->isEnabled());
  EXPECT_TRUE(fs::exists(out + "/short.mp4"));
}

TEST_F(OutcomesTest, AnUnwritableOutputFolderIsRefusedByBrowseAndAtStart) {
  const std::string locked = dir / "locked";
  TUnwritableFolder guard(locked);
  if (!guard.Done()) GTEST_SKIP() << "cannot make an unwritable folder here";
  platform.FolderAnswers.push_back(locked);
  form1->suiButton3Click();
  ASSERT_EQ(platform.Messages.size(), 1u);
  EXPECT_EQ(platform.Messages[0].Text.rfind("不能在该目录中写入文件", 0), 0u);
  EXPECT_EQ(form1->FileOutPutPath, out);

  AddOne(Clip("a.mp4", 0.5));
  ASSERT_EQ(Rows(), 1);
  SetOutputFolder(locked);
  form1->btnStartClick();
  ASSERT_EQ(platform.Messages.size(), 2u);
  EXPECT_EQ(platform.Messages[1].Text.rfind("没有权限写入输出文件夹", 0), 0u)
      << platform.Messages[1].Text;
  EXPECT_FALSE(form1->FFmpegQueue1.Working());
  EXPECT_EQ(State(0), "准备");
  EXPECT_TRUE(form1->ToolButton3->isEnabled());
}

TEST_F(OutcomesTest, AnUnreadableFileIsReportedBeforeTheChooser) {
  const std::string text = src + "/notes.avi";
  std::ofstream(text) << "text";
  bool chooserOpened = false;
  WhenModal(form7.get(), [&] {
    chooserOpened = true;
    form7->suiButton2->click();
  });
  platform.FileAnswers.push_back(text);
  form1->Button6Click();
  QApplication::processEvents();
  EXPECT_FALSE(chooserOpened);
  EXPECT_EQ(Rows(), 0);
  ASSERT_EQ(platform.Messages.size(), 1u);
  EXPECT_EQ(platform.Messages[0].Text,
            "这个文件没有添加到转换列表：\n\nnotes.avi：无法识别的音频或视频文件，可能已损坏");
  // And a folder without any usable file, before the chooser too.
  const std::string empty = dir / "nothing";
  fs::create_directories(empty);
  std::ofstream(empty + "/readme.txt") << "text";
  platform.FolderAnswers.push_back(empty);
  form1->Button25Click();
  QApplication::processEvents();
  EXPECT_FALSE(chooserOpened);
  ASSERT_EQ(platform.Messages.size(), 2u);
  EXPECT_EQ(platform.Messages[1].Text,
            "在该目录没有发现可以用的视频或音频文件！\n\nreadme.txt：文本文件，不是音频或视频文件");
  form7->close();
}

// Rows whose outputs would meet in one file: each still gets its own, whole.
TEST_F(OutcomesTest, RowsOfOneOutputNameGiveOneOutputEach) {
  const std::string a = Clip("a/clip.mp4", 1.0), b = Clip("b/clip.mp4", 2.0);
  const struct {
    const char *Name;
    std::vector<std::string> Sources;
    int ExistingFile;  // 0: "自动生成相应的新文件名", 1: "直接覆盖该文件"
  } cases[] = {
      {"one name from two folders, overwrite", {a, b}, 1},
      {"one name from two folders, new names", {a, b}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    form1->btnClearClick();
    for (const auto &e : fs::directory_iterator(out)) fs::remove(e.path());
    form1->cbExistingFile->setCurrentIndex(c.ExistingFile);
    for (const std::string &source : c.Sources) AddOne(source);
    ASSERT_EQ(Rows(), 2) << Log();
    CopyStreams();
    form1->btnStartClick();
    ASSERT_TRUE(WaitFor([&] { return BatchEnded(); })) << Log();
    QApplication::processEvents();
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(out)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"clip(New_1).mp4", "clip.mp4"}));
    for (int r = 0; r < 2; ++r) {
      EXPECT_EQ(State(r), "完成") << r;
      TAVProbe probe;
      const std::string output = form1->AdvListView1->OutputFile(r).toStdString();
      ASSERT_TRUE(probe.LoadFile(output)) << output;
      const double seconds = c.Sources[static_cast<std::size_t>(r)] == a ? 1.0 : 2.0;
      EXPECT_NEAR(probe.FileStreamInfo().Duration / 1e6, seconds, 0.3) << output;
    }
  }
}

TEST_F(OutcomesTest, ATruncatedSourceGivesItsPartialStateAndReason) {
  const std::string cut = Clip("cut.mkv", 6.0, "matroska", "mkv");
  std::string bytes;
  {
    std::ifstream in(cut, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::ofstream(cut, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() * 2 / 5);
  AddOne(cut);
  ASSERT_EQ(Rows(), 1) << Log();
  CopyStreams();
  form1->btnStartClick();
  ASSERT_TRUE(WaitFor([&] { return BatchEnded(); })) << Log();
  QApplication::processEvents();
  EXPECT_EQ(State(0), "部分完成");
  EXPECT_NE(Tip(0).find("提前结束"), std::string::npos) << Tip(0);
  EXPECT_NE(Log().find("source-ended-early"), std::string::npos);
  EXPECT_TRUE(fs::exists(out + "/cut.mp4"));  // what there was is kept
}

// Pause, resume and stop clicked at random over a batch of real conversions: every task
// is notified exactly once, every row gets at most one final state word and keeps it, and
// the words agree with the disk.
TEST_F(OutcomesTest, RandomRunControlEndsEveryTaskAndRowOnce) {
  for (int i = 0; i < 4; ++i) AddOne(Clip("s" + std::to_string(i) + ".mp4", 1.5));
  ASSERT_EQ(Rows(), 4) << Log();
  const std::set<std::string> finalWords = {"完成", "部分完成", "失败", "停止"};
  std::map<int, int> finalWritten;  // row -> final state words written in this round
  std::map<int, std::string> shown;  // row -> its state word
  QObject::connect(form1->AdvListView1, &QTableWidget::itemChanged, form1.get(),
                   [&](QTableWidgetItem *AItem) {
                     if (AItem->column() != TAdvListView::colState) return;
                     const std::string word = AItem->text().toStdString();
                     if (shown[AItem->row()] == word) return;  // its tip, say
                     shown[AItem->row()] = word;
                     if (finalWords.count(word) != 0) ++finalWritten[AItem->row()];
                   });
  std::srand(1234);
  constexpr int kConcurrent[] = {0, 1, 2};  // "自动", one at a time, two at once
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      // A fresh list each round: "开始" leaves rows finished in an earlier round alone.
      form1->btnClearClick();
      for (int i = 0; i < 4; ++i) AddOne(Clip("s" + std::to_string(i) + ".mp4", 1.5));
      ASSERT_EQ(Rows(), 4) << Log();
      shown.clear();
    }
    for (const auto &e : fs::directory_iterator(out)) fs::remove(e.path());
    CopyStreams(true);
    form1->cbConcurrentFiles->setCurrentIndex(kConcurrent[round % 3]);
    std::map<int, int> notified;
    std::mutex lock;
    const auto windowHandler = form1->FFmpegQueue1.OnTerminate;
    form1->FFmpegQueue1.OnTerminate = [&, windowHandler](TCustomFFmpegQueue *ASender,
                                                         const TTerminateInfo &AInfo) {
      {
        std::lock_guard<std::mutex> g(lock);
        ++notified[AInfo.TaskIndex];
      }
      windowHandler(ASender, AInfo);
    };
    const bool stopRound = round % 2 == 1;
    form1->btnStartClick();
    finalWritten.clear();  // the start's reset is no final word of this round
    for (int click = 0; click < 14 && !BatchEnded(); ++click) {
      WaitFor([] { return false; }, std::rand() % 150);
      switch (std::rand() % 4) {
        case 0:
          if (form1->btnPause->isEnabled()) form1->btnPauseClick();
          break;
        case 1:
          if (form1->ToolButton3->isEnabled() && form1->Form_pause == "YES") form1->btnStartClick();
          break;
        case 2:
          if (stopRound && click > 4 && form1->btnStop->isEnabled()) {
            platform.MessageAnswers.push_back(TMsgResult::Ok);
            form1->btnStopClick();
          }
          break;
        default:
          break;
      }
    }
    if (form1->Form_pause == "YES") form1->btnStartClick();
    ASSERT_TRUE(WaitFor([&] { return BatchEnded(); })) << Log();
    WaitFor([] { return false; }, 700);  // any late or doubled notification
    form1->FFmpegQueue1.OnTerminate = windowHandler;
    std::lock_guard<std::mutex> g(lock);
    for (int t = -1; t < 4; ++t) EXPECT_EQ(notified[t], 1) << "task " << t;
    for (int r = 0; r < 4; ++r) {
      const std::string s = State(r);
      const std::string output = form1->AdvListView1->OutputFile(r).toStdString();
      if (s == "完成") {
        EXPECT_EQ(finalWritten[r], 1) << r;
        TAVProbe probe;
        EXPECT_TRUE(probe.LoadFile(output)) << r << ": " << output;
      } else {
        // Only a stop leaves a row unfinished: "停止" once it had started, else "准备".
        EXPECT_TRUE(stopRound) << r << ": " << s;
        EXPECT_TRUE(s == "停止" || s == "准备") << r << ": " << s;
        EXPECT_EQ(finalWritten[r], s == "停止" ? 1 : 0) << r;
        // A stopped row keeps what it converted when its tip names a file.
        const std::string kept = Tip(r).substr(0, Tip(r).find('\n'));
        if (s == "停止" && kept == output) {
          TAVProbe probe;
          EXPECT_TRUE(probe.LoadFile(output)) << r << ": " << output;
        } else {
          EXPECT_FALSE(fs::exists(output)) << r << ": " << output;
        }
      }
    }
    EXPECT_EQ(PartFiles(out), 0);
    platform.MessageAnswers.clear();
  }
}


// The close question asks about a batch that runs; when the batch ends while it is open,
// it goes, and the window closes as an idle one does: nothing is stopped, the rows keep
// their ends and the batch's end is told as always.
TEST_F(OutcomesTest, ABatchEndingWhileTheCloseQuestionIsOpenTakesTheQuestionAway) {
  AddOne(Clip("a.mp4", 1.5));
  AddOne(Clip("b.mp4", 0.5));
  ASSERT_EQ(Rows(), 2) << Log();
  CopyStreams(true);
  form1->Slots.OO1[1].VideoCodec = "no_such_encoder";
  form1->show();
  form1->btnStartClick();
  ASSERT_TRUE(WaitFor([&] { return State(0) == "转换中..."; })) << Log();
  platform.OnMessage = [&](const TScriptedPlatform::TMessage &AMessage) {
    if (AMessage.Text == kCloseDuringBatchQuestion)
      EXPECT_TRUE(WaitFor([&] { return BatchEnded(); })) << Log();
  };
  EXPECT_TRUE(form1->close());
  platform.OnMessage = nullptr;
  ASSERT_EQ(platform.Messages.size(), 2u);
  EXPECT_EQ(platform.Messages[0].Text, kCloseDuringBatchQuestion);
  EXPECT_TRUE(platform.Messages[0].Withdrawn);
  // The end's summary came after the question was gone, and is answered as usual.
  EXPECT_EQ(platform.Messages[1].Text.rfind("本次转换有 1 个文件没有完成：", 0), 0u)
      << platform.Messages[1].Text;
  EXPECT_FALSE(platform.Messages[1].Withdrawn);
  EXPECT_NE(form1->Form_stop, "YES");
  EXPECT_EQ(State(0), "完成");
  EXPECT_EQ(State(1), "失败");
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(out + "/a.mp4"));
  EXPECT_NEAR(probe.FileStreamInfo().Duration / 1e6, 1.5, 0.3);
}

// What the list and the status line show is current: the tooltip names the file where
// the row is really written (the folder chosen before "开始", nothing for a row that
// wrote none), the end counts every kind of end, and the line forgets the batch when
// rows come or the list is cleared.
TEST_F(OutcomesTest, RowsAndTheStatusLineSayWhereThingsStandNow) {
  AddOne(Clip("a.mp4", 0.5));
  AddOne(Clip("b.mp4", 0.5));
  ASSERT_EQ(Rows(), 2) << Log();
  CopyStreams();
  form1->Slots.OO1[1].VideoCodec = "no_such_encoder";
  const auto outputOf = [&](int ARow) { return form1->AdvListView1->OutputFile(ARow).toStdString(); };
  const auto tipOf = [&](int ARow, int ACol) {
    return form1->AdvListView1->RowToolTip(ARow, ACol).toStdString();
  };
  EXPECT_EQ(outputOf(0), out + "/a.mp4");

  // Another folder chosen after adding: the rows say they will be written there.
  const std::string out2 = dir / "out2";
  fs::create_directories(out2);
  platform.FolderAnswers.push_back(out2);
  form1->suiButton3Click();
  ASSERT_EQ(form1->FileOutPutPath, out2);
  EXPECT_EQ(outputOf(0), out2 + "/a.mp4");
  EXPECT_NE(tipOf(1, TAdvListView::colSource).find("输出文件：" + out2 + "/b.mp4"), std::string::npos)
      << tipOf(1, TAdvListView::colSource);

  form1->btnStartClick();
  ASSERT_TRUE(WaitFor([&] { return BatchEnded(); })) << Log();
  QApplication::processEvents();
  EXPECT_EQ(State(0), "完成");
  EXPECT_EQ(outputOf(0), out2 + "/a.mp4");
  EXPECT_TRUE(fs::is_regular_file(out2 + "/a.mp4"));
  // The failed row wrote nothing and names no output, only its reason.
  EXPECT_EQ(State(1), "失败");
  EXPECT_EQ(outputOf(1), "");
  EXPECT_EQ(tipOf(1, TAdvListView::colState).find("输出文件"), std::string::npos)
      << tipOf(1, TAdvListView::colState);
  EXPECT_NE(tipOf(1, TAdvListView::colState).find("no_such_encoder"), std::string::npos);
  EXPECT_EQ(form1->lblStatusLine->text().toStdString(), "转换完成：1 个文件转换完成，1 个文件失败");

  // A row added since: the line no longer describes the list.
  AddOne(Clip("c.mp4", 0.5));
  ASSERT_EQ(Rows(), 3);
  EXPECT_TRUE(form1->lblStatusLine->text().isEmpty()) << form1->lblStatusLine->text().toStdString();
  EXPECT_EQ(outputOf(2), out2 + "/c.mp4");

  // The next batch runs b and c only; its end counts those two.
  CopyStreams();
  form1->Slots.OO1[1].VideoCodec = "no_such_encoder";
  form1->btnStartClick();
  ASSERT_TRUE(WaitFor([&] { return BatchEnded(); })) << Log();
  QApplication::processEvents();
  EXPECT_EQ(form1->lblStatusLine->text().toStdString(), "转换完成：1 个文件转换完成，1 个文件失败");
  form1->btnClearClick();
  EXPECT_TRUE(form1->lblStatusLine->text().isEmpty()) << form1->lblStatusLine->text().toStdString();
}
