// Screenshots of how the window tells what went wrong, with the desktop's own message
// boxes (run under a display, xvfb-run):
//   outcome_screenshots <output folder>
// failed-row.png: a row whose video-only source was set to an audio-only format, with its
// warning; unreadable-file.png: a text file chosen as a source, refused before the format
// chooser opens; not-added.png: a dropped folder of mixed files, the one message naming
// each file that was not added and why.
#include <QApplication>
#include <QComboBox>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DesktopPlatform.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "JobListView.h"
#include "MainWindow.h"
#include "MediaFixtures.h"
#include "ShotHome.h"

namespace {

using qvbench::Wait;

// The desktop's dialogs, but the file chooser answers from a script.
class TShotPlatform : public TDesktopPlatform {
 public:
  std::string NextFile;
  std::optional<std::string> ChooseFile(const std::string &, const std::vector<TFileFilter> &,
                                        const std::string &) override {
    return NextFile;
  }
};

// Once a message box is open: the whole screen into APath, then the box is answered.
void ShootTheNextMessage(const std::string &APath) {
  auto *poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, APath] {
    QWidget *box = QApplication::activeModalWidget();
    if (!box) return;
    poll->stop();
    poll->deleteLater();
    QTimer::singleShot(600, box, [box, APath] {
      box->screen()->grabWindow(0).save(QString::fromStdString(APath));
      box->close();
    });
  });
  poll->start(50);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const std::string out = argv[1];
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  QApplication app(argc, argv);
  const std::string root = out + "/outcome-home";
  const TAppPaths paths = qvbench::ShotHome(root);
  TShotPlatform platform;
  TForm1 form(platform, paths);
  platform.SetParentWindow(&form);
  form.resize(1100, 700);
  form.show();
  if (!form.FFmpegQueue1.LoadAVLib(DefaultLibraryPath())) return 1;
  form.cbCompletionAction->setCurrentIndex(0);
  Wait(500);

  // A drop of what a download folder holds: one film beside a photo, subtitles, notes,
  // an empty and a damaged file, and the film already in the list.
  const std::string mixed = root + "/下载";
  std::filesystem::create_directories(mixed);
  qvtest::TClipParams film;
  film.DurationSec = 1;
  qvtest::WriteClip(film, mixed + "/旅行 2.mp4");
  qvtest::TClipParams photo;
  photo.Container = "image2";
  photo.VideoCodec = "mjpeg";
  photo.PixelFormat = "yuvj420p";
  photo.Audio.clear();
  photo.DurationSec = 0.04;
  photo.MuxerOptions = {{"update", "1"}};
  qvtest::WriteClip(photo, mixed + "/海边.jpg");
  std::ofstream(mixed + "/旅行 2.srt") << "1\n00:00:01,000 --> 00:00:02,000\n你好\n";
  std::ofstream(mixed + "/说明.txt") << "notes";
  std::ofstream(mixed + "/空文件.avi");
  std::ofstream(mixed + "/损坏的录像.mp4") << "not a film";
  qvtest::WriteClip(film, mixed + "/旅行 10.mp4");
  form.AddDroppedFiles({mixed + "/旅行 10.mp4"});
  Wait(300);
  ShootTheNextMessage(out + "/not-added.png");
  form.AddDroppedFiles({mixed});
  Wait(300);
  form.grab().save(QString::fromStdString(out + "/not-added-after.png"));
  form.btnClearClick();

  // A film without sound, set to an MP3.
  qvtest::TClipParams params;
  params.DurationSec = 2;
  params.Audio.clear();
  const std::string clip = root + "/无声的片段.mp4";
  qvtest::WriteClip(params, clip);
  TInputOptions in;
  InitInputOptions(in);
  in.FileName = clip;
  TOutputOptions o;
  InitOutputOptions(o);
  o.FileName = form.FileOutPutPath + "/无声的片段.mp3";
  o.DisableVideo = true;
  o.AudioCodec = "libmp3lame";
  form.AddListRow(clip, in, o);
  form.AdvListView1->Renumber();
  form.AdvListView1->SelectRow(0);
  ShootTheNextMessage(out + "/failed-row.png");
  form.btnStartClick();
  Wait(4000);
  form.grab().save(QString::fromStdString(out + "/failed-row-after.png"));

  // A text file chosen as a source.
  const std::string notes = root + "/会议记录.avi";
  std::ofstream(notes) << "not a film";
  platform.NextFile = notes;
  ShootTheNextMessage(out + "/unreadable-file.png");
  form.Button6Click();
  Wait(300);

  form.FormCloseQuery();
  return 0;
}
