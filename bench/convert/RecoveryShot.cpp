// Screenshots of the list coming back after a killed window: a first run converts a
// list of three rows and is killed with SIGKILL in the middle (the first row finished,
// the second converting); a second run, with the desktop's own message boxes, shows the
// question, and then the list it brought back. Run under a display (xvfb-run).
//   recovery_screenshot <output folder>
#include <QApplication>
#include <QComboBox>
#include <QAbstractButton>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "DesktopPlatform.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "JobListView.h"
#include "MainWindow.h"
#include "MediaFixtures.h"
#include "ScriptedPlatform.h"
#include "ShotHome.h"

namespace {

using qvbench::Wait;

// The first run: a batch killed half-way.
int KilledRun(const std::string &ARoot) {
  const TAppPaths paths = qvbench::ShotHome(ARoot);
  TScriptedPlatform platform;
  TForm1 form(platform, paths);
  form.show();
  Wait(200);
  if (!form.FFmpegQueue1.LoadAVLib(DefaultLibraryPath())) return 1;
  for (const auto &[name, seconds] : {std::pair{"holiday", 1}, {"concert", 6}, {"lecture", 4}}) {
    qvtest::TClipParams params;
    params.DurationSec = seconds;
    const std::string clip = ARoot + "/" + name + ".mp4";
    qvtest::WriteClip(params, clip);
    TInputOptions in;
    InitInputOptions(in);
    in.FileName = clip;
    in.ExtOptions = "re";  // at the clip's own pace
    TOutputOptions o;
    InitOutputOptions(o);
    o.FileName = form.FileOutPutPath + "/" + name + ".mkv";
    o.VideoCodec = "copy";
    o.AudioCodec = "copy";
    form.AddListRow(clip, in, o);
  }
  form.AdvListView1->Renumber();
  form.cbCompletionAction->setCurrentIndex(0);
  form.cbConcurrentFiles->setCurrentIndex(1);  // one at a time
  form.btnStartClick();
  Wait(3500);
  ::kill(::getpid(), SIGKILL);
  return 1;
}

void Shoot(const std::string &APath) {
  QPixmap pm = QGuiApplication::primaryScreen()->grabWindow(0);
  pm.save(QString::fromStdString(APath));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const std::string out = argv[1];
  const std::string root = out + "/recovery-home";
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  if (const pid_t child = ::fork(); child == 0) {
    QApplication app(argc, argv);
    std::_Exit(KilledRun(root));
  } else {
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) return 1;
  }

  QApplication app(argc, argv);
  TDesktopPlatform platform;
  TForm1 form(platform, qvbench::ShotHome(root));
  platform.SetParentWindow(&form);
  form.show();
  // The question is modal: shot while it is open, then answered "OK".
  QTimer::singleShot(1500, [&] {
    Shoot(out + "/recovery-question.png");
    if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
      for (QAbstractButton *button : box->buttons())
        if (box->buttonRole(button) == QMessageBox::AcceptRole) button->click();
  });
  Wait(3000);
  Shoot(out + "/recovery-restored.png");
  form.FormCloseQuery();
  return 0;
}
