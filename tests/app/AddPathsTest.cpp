// Every way of adding sources looks at them before the format chooser and names what it
// left out in one message; files come in natural order; the choosers remember.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "FormatChooser.h"
#include "JobListView.h"
#include "MainWindow.h"
#include "MediaFixtures.h"
#include "OptionsDialog.h"
#include "PresetCatalogue.h"
#include "WindowWithDialogs.h"

namespace fs = std::filesystem;

namespace {

constexpr int kAviXvid = 1602;

class AddPathsTest : public ::testing::Test, protected TWindowWithDialogs {
 protected:
  std::string out = dir / "out";
  std::string src = dir / "src";
  int ChooserShown = 0;

  void SetUp() override { Open(); }
  void TearDown() override { CloseWindow(); }

  void Open() {
    OpenWindow({out, src});
    SetOutputFolder(out);
  }

  void AnswerChooser(int APresetId = kMp4Mpeg4) {
    TWindowWithDialogs::AnswerChooser(APresetId, [this] { ++ChooserShown; });
  }

  std::string Names() const {
    std::string s;
    for (int r = 0; r < Rows(); ++r)
      s += (r ? "|" : "") +
           fs::path(form1->AdvListView1->Cell(r, TAdvListView::colSource).toStdString())
               .filename()
               .string();
    return s;
  }

  // A photo as a camera writes it: one JPEG picture. The libraries read it as a film of
  // one picture, 0.04 s long.
  static std::string Photo(const std::string &APath) {
    qvtest::TClipParams p;
    p.Container = "image2";
    p.VideoCodec = "mjpeg";
    p.Audio.clear();
    p.DurationSec = 0.04;
    p.MuxerOptions = {{"update", "1"}};
    p.PixelFormat = "yuvj420p";
    fs::create_directories(fs::path(APath).parent_path());
    qvtest::WriteClip(p, APath);
    return APath;
  }
  static std::string Write(const std::string &APath, const std::string &AText) {
    fs::create_directories(fs::path(APath).parent_path());
    std::ofstream(APath) << AText;
    return APath;
  }
};

// A table of the add paths × the kinds of file that are not added: each path adds the
// good file only, opens the format chooser once (never when nothing is left) and names
// every other file with its reason in one message.
TEST_F(AddPathsTest, EveryPathProbesFirstAndNamesWhatItLeftOutInOneMessage) {
  const std::string folder = src + "/mixed";
  const std::string listed = Copy(qvtest::TFixture::Avi, folder + "/a_listed.avi");
  const struct {
    std::string Path;
    const char *Line;  // its line in the message; empty: added
  } files[] = {
      {Copy(qvtest::TFixture::Mp4, folder + "/b_good.mp4"), ""},
      // Already a row in the format chosen: said after the format chooser.
      {listed, "a_listed.avi：已在转换列表中，格式相同"},
      {Write(folder + "/c_broken.avi", "not a film"),
       "c_broken.avi：无法识别的音频或视频文件，可能已损坏"},
      {Copy(qvtest::TFixture::ZeroLength, folder + "/d_empty.mp4"),
       "d_empty.mp4：空文件（0 字节）"},
      {Photo(folder + "/e_photo.jpg"), "e_photo.jpg：图片，不是音频或视频文件"},
      // A photo under a name that says nothing: the one picture inside tells.
      {Photo(folder + "/f_photo"), "f_photo：图片，不是音频或视频文件"},
      {Write(folder + "/g_film.srt", "1\n00:00:01,000 --> 00:00:02,000\n你好\n"),
       "g_film.srt：字幕文件，不是音频或视频文件"},
      {Write(folder + "/h_notes.txt", "notes"), "h_notes.txt：文本文件，不是音频或视频文件"},
  };
  std::vector<std::string> all;
  for (const auto &f : files) all.push_back(f.Path);
  // The files not added in their order, then those found in the list.
  const auto message = [&](int ACount, const std::string &AMore) {
    std::string m = "以下 " + std::to_string(ACount) + " 个文件没有添加到转换列表：\n";
    for (const auto &f : files)
      if (f.Line[0] && f.Path != listed) m += std::string("\n") + f.Line;
    return m + AMore + "\n" + files[1].Line;
  };
  const std::string wholeMessage = message(7, "");
  const std::string commandLineMessage = message(8, "\nz_gone.mp4：文件不存在");
  QStringList arguments;
  for (const std::string &p : all) arguments << QString::fromStdString(p);
  arguments << QString::fromStdString(folder + "/z_gone.mp4");

  const struct {
    const char *Name;
    std::function<void()> Add;
    std::string Message;
  } paths[] = {
      {"添加多个文件",
       [&] {
         platform.FilesAnswers.push_back({all.rbegin(), all.rend()});
         form1->Button22Click();
       },
       wholeMessage},
      {"添加整个目录",
       [&] {
         platform.FolderAnswers.push_back(folder);
         form1->Button25Click();
       },
       wholeMessage},
      {"a drop", [&] { form1->AddDroppedFiles(all); }, wholeMessage},
      {"the command line", [&] { form1->AddDroppedFiles(CommandLineFiles(arguments)); },
       commandLineMessage},
  };
  for (const auto &p : paths) {
    SCOPED_TRACE(p.Name);
    form1->btnClearClick();
    AddOne(listed);
    ASSERT_EQ(Rows(), 1) << Log();
    platform.Messages.clear();
    ChooserShown = 0;
    AnswerChooser();
    p.Add();
    EXPECT_EQ(ChooserShown, 1);
    EXPECT_EQ(Names(), "a_listed.avi|b_good.mp4");
    ASSERT_EQ(platform.Messages.size(), 1u);
    EXPECT_EQ(platform.Messages[0].Text, p.Message);
    EXPECT_EQ(platform.Messages[0].Caption, "提示");
    // The detail names each file in full, with the libraries' words where they had some.
    for (const auto &f : files)
      if (f.Line[0]) EXPECT_NE(platform.Messages[0].Detail.find(f.Path + "："), std::string::npos);
  }

  // "添加一个文件", one file at a time: a file not added is said before any chooser.
  form1->btnClearClick();
  AddOne(listed);
  for (const auto &f : files) {
    SCOPED_TRACE(f.Path);
    platform.Messages.clear();
    ChooserShown = 0;
    const bool added = !f.Line[0];
    const bool chooser = added || f.Path == listed;
    if (chooser) AnswerChooser();
    platform.FileAnswers.push_back(f.Path);
    form1->Button6Click();
    QApplication::processEvents();
    EXPECT_EQ(ChooserShown, chooser ? 1 : 0);
    if (added) {
      EXPECT_TRUE(platform.Messages.empty());
      continue;
    }
    ASSERT_EQ(platform.Messages.size(), 1u);
    EXPECT_EQ(platform.Messages[0].Text, std::string("这个文件没有添加到转换列表：\n\n") + f.Line);
  }
  EXPECT_EQ(Names(), "a_listed.avi|b_good.mp4");
  // In another format it is a row of its own.
  AddOne(listed, kAviXvid);
  EXPECT_EQ(Names(), "a_listed.avi|b_good.mp4|a_listed.avi");

  // Several files none of which can be added: one message, no chooser.
  platform.Messages.clear();
  ChooserShown = 0;
  platform.FilesAnswers.push_back({files[4].Path, files[6].Path});
  form1->Button22Click();
  QApplication::processEvents();
  EXPECT_EQ(ChooserShown, 0);
  ASSERT_EQ(platform.Messages.size(), 1u);
  EXPECT_EQ(platform.Messages[0].Text.rfind("以下 2 个文件没有添加到转换列表：", 0), 0u);
  form7->close();
}

TEST_F(AddPathsTest, FilesOfAFolderAndFilesPickedTogetherComeInNaturalOrder) {
  const std::vector<std::string> names = {"clip_10.mp4", "Clip_1.mp4", "电影二.mp4",
                                          "clip_2.mp4",  "电影一.mp4", "clip_9.mp4"};
  const std::string want = "Clip_1.mp4|clip_2.mp4|clip_9.mp4|clip_10.mp4|电影一.mp4|电影二.mp4";
  std::vector<std::string> picked;
  for (const std::string &n : names)
    picked.push_back(Copy(qvtest::TFixture::Wav, src + "/films/" + n));

  platform.FolderAnswers.push_back(src + "/films");
  AnswerChooser();
  form1->Button25Click();
  EXPECT_EQ(Names(), want);
  EXPECT_EQ(form1->AdvListView1->SelectedRow(), Rows() - 1);

  form1->btnClearClick();
  platform.FilesAnswers.push_back(picked);
  AnswerChooser();
  form1->Button22Click();
  EXPECT_EQ(Names(), want);
}

// The choosers open where the user was last, the format chooser on the preset chosen
// last: also after the program was closed and started again.
TEST_F(AddPathsTest, ChoosersAndFormatAreRememberedAcrossARestart) {
  const std::string here = src + "/here", there = src + "/there";
  const std::string a = Copy(qvtest::TFixture::Mp4, here + "/a.mp4");
  Copy(qvtest::TFixture::Mp4, there + "/b.mp4");
  // The first time: where the desktop likes.
  platform.FilesAnswers.push_back({a});
  AnswerChooser(kAviXvid);
  form1->Button22Click();
  ASSERT_EQ(Rows(), 1) << Log();
  EXPECT_EQ(platform.FileChooserStarts.back(), "");
  platform.FileAnswers.push_back(std::nullopt);
  form1->Button6Click();
  EXPECT_EQ(platform.FileChooserStarts.back(), here);

  platform.FolderAnswers.push_back(there);
  AnswerChooser(kAviXvid);
  form1->Button25Click();
  ASSERT_EQ(Rows(), 2) << Log();

  CloseWindow();
  Open();
  platform.FileAnswers.push_back(std::nullopt);
  form1->Button6Click();
  EXPECT_EQ(platform.FileChooserStarts.back(), there);
  form1->Button22Click();
  EXPECT_EQ(platform.FileChooserStarts.back(), there);
  form1->Button25Click();
  EXPECT_EQ(platform.FolderChooserStarts.back(), there);

  // The chooser shows the preset chosen before the restart, and confirming it as shown
  // adds with that preset.
  const std::optional<TPresetRef> ref = FindPreset(kAviXvid);
  ASSERT_TRUE(ref);
  EXPECT_EQ(form7->Number_NEW_3GP, ref->Category->Number);
  EXPECT_EQ(form7->suiListView4->currentRow(), ref->Position);
  bool shown = false;
  WhenModal(form7.get(), [&] {
    shown = true;
    WhenModal(form8.get(), [this] { form8->suiButton1->click(); });
    form7->suiButton1->click();
  });
  platform.FileAnswers.push_back(a);
  form1->Button6Click();
  EXPECT_TRUE(shown);
  ASSERT_EQ(Rows(), 1) << Log();
  EXPECT_EQ(form1->Model.Item(0).PresetId, kAviXvid);
  EXPECT_EQ(fs::path(form1->Slots.OO1[0].FileName).extension(), ".avi");
}

}  // namespace
