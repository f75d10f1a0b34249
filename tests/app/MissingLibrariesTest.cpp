// The window when the media libraries or SDL cannot be loaded: a broken library in the
// program's "LibAV" folder stands for a missing one.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "FFmpegLoader/FFmpegLoader.h"
#include "JobListView.h"
#include "MainWindow.h"
#include "MediaFixtures.h"
#include "ScriptedPlatform.h"
#include "TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr TLibraries kEveryLibrary{avCodec, avDevice, avFilter,   avFormat,
                                   avUtil,  swScale,  swResample, lbSDL};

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

class MissingLibrariesTest : public ::testing::Test {
 protected:
  TTempDir dir;
  TScriptedPlatform platform;
  std::unique_ptr<TForm1> form;
  std::string libFolder;

  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    TAppPaths p;
    p.ProgramDir = dir / "bin";
    p.HomeDir = dir / "home";
    p.ConfigHome = dir / "home/.config";
    libFolder = p.ProgramDir + "/LibAV";
    fs::create_directories(libFolder);
    fs::create_directories(p.HomeDir);
    form = std::make_unique<TForm1>(platform, p);
  }
  void TearDown() override {
    if (form) form->FormCloseQuery();
    form.reset();
    // The rest of the run gets the system's libraries back.
    FFLoader().SetLibraryPath("");
    ASSERT_TRUE(FFLoader().Load(kPlayerLibraries)) << FFLoader().LastErrMsg();
    ff::util.av_log_set_level(AV_LOG_QUIET);
  }
  // A file by that name that is no library: loading it fails.
  void Break(const std::string &ALibrary) {
    std::ofstream(libFolder + "/" + ALibrary) << "not a library";
  }
  std::string Log() const { return form->mmoLog->toPlainText().toStdString(); }
};

}  // namespace

TEST_F(MissingLibrariesTest, EveryAddEntryAndThePlayButtonSayWhichLibraryAndWhereItWasLookedFor) {
  Break("libavcodec.so.59");
  FFLoader().Unload(kEveryLibrary);
  struct Case {
    const char *Name;
    std::function<void()> Click;
    const char *Says;
  } cases[] = {
      {"添加一个文件", [&] { form->AddOneFile->trigger(); }, "无法加载媒体库，不能添加文件。"},
      {"添加多个文件", [&] { form->AddSeveralFiles->trigger(); }, "无法加载媒体库，不能添加文件。"},
      {"添加目录", [&] { form->AddFolder->trigger(); }, "无法加载媒体库，不能添加文件。"},
      {"播放", [&] { form->bsSkinButton13->click(); }, "无法加载媒体库，不能预览。"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    platform.Messages.clear();
    c.Click();
    ASSERT_EQ(platform.Messages.size(), 1u);
    const std::string &text = platform.Messages[0].Text;
    EXPECT_EQ(text.rfind(c.Says, 0), 0u) << text;
    // The loader's reason names the library; the folder looked in and the system's
    // library folders are named, and the packages that bring the libraries.
    EXPECT_NE(text.find("Load library " + libFolder + "/libavcodec.so.59 error"), std::string::npos)
        << text;
    EXPECT_NE(text.find("查找位置：" + libFolder + "，然后是系统的库目录"), std::string::npos)
        << text;
    EXPECT_NE(text.find("libavcodec59"), std::string::npos) << text;
    EXPECT_EQ(platform.Messages[0].Icon, TMsgIcon::Warning);
  }
  // No chooser was offered, nothing was added, and the log keeps the loader's line.
  EXPECT_TRUE(platform.ChooserTitles.empty());
  EXPECT_EQ(form->AdvListView1->rowCount(), 0);
  EXPECT_NE(Log().find("Load library " + libFolder + "/libavcodec.so.59 error"), std::string::npos)
      << Log();
}

TEST_F(MissingLibrariesTest, WithoutSdlThePreviewPlaysThePictureAndSaysOnceThatThereIsNoSound) {
  qvtest::TClipParams params;  // mpeg4 160 × 120, 2 s, red top-left quadrant
  params.Container = "avi";
  params.Audio = {qvtest::Track("pcm_s16le", 22050, 1)};
  const std::string clip = qvtest::MakeClip(params);
  Break("libSDL2-2.0.so.0");
  FFLoader().Unload(TLibraries{lbSDL});

  form->show();
  TInputOptions in;
  in.FileName = clip;
  TOutputOptions out;
  out.FileName = dir / "out.mp4";
  ASSERT_GE(form->AddListRow(clip, in, out), 0);
  form->AdvListView1->SelectRow(0);
  ASSERT_TRUE(WaitFor([&] { return form->FFPlayer.PlayState() == psPause; }, 20000ms)) << Log();
  EXPECT_TRUE(platform.Messages.empty());  // opening a row shows no message

  form->bsSkinButton13->click();
  ASSERT_EQ(platform.Messages.size(), 1u);
  const std::string &text = platform.Messages[0].Text;
  EXPECT_EQ(text.rfind("无法加载声音库 SDL2，预览只播放画面，没有声音。", 0), 0u) << text;
  EXPECT_NE(text.find(libFolder + "/libSDL2-2.0.so.0"), std::string::npos) << text;
  EXPECT_NE(text.find("libsdl2-2.0-0"), std::string::npos) << text;
  // The picture plays on, timed by its sound that nobody hears.
  EXPECT_TRUE(WaitFor([&] { return form->FFPlayer.CurrentPTS() > 500000; }, 20000ms));
  EXPECT_FALSE(form->FFPlayer.Paused());
  EXPECT_GE(form->FFPlayer.AudioStreamIndex(), 0);
  form->bsSkinButton14->click();
  form->bsSkinButton13->click();
  EXPECT_EQ(platform.Messages.size(), 1u);
}
