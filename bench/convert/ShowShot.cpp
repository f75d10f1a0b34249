// Screenshots of what the window shows, with the desktop's own dialogs, taken of the whole
// screen with ImageMagick's import (run under a display, xvfb-run):
//   show_screenshots <output folder> failures|cover|about-dark|window|close|chooser|hdr
//   <file.png>
// failures: a batch of four rows, three of which fail, ending in its one summary message;
// cover: the information dialog of a song with a cover picture; about-dark: the About box
// in the dark skin; window: the window with a few rows (run it under each LANG to compare);
// close: the close question of a batch that ends while it is open; chooser: the format
// chooser's names; hdr: the preview of a phone's HLG film (colour bars), tone-mapped.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "AboutBox.h"
#include "DesktopLocale.h"
#include "DesktopPlatform.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "FormatChooser.h"
#include "JobListView.h"
#include "MainWindow.h"
#include "MediaFixtures.h"
#include "MediaInfoDialog.h"
#include "OptionsDialog.h"
#include "PresetsLink.h"
#include "RealWorldClips.h"
#include "ShotHome.h"

namespace {

using qvbench::Wait;

void Shoot(const std::string &APath) {
  const std::string cmd = "import -window root '" + APath + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "import failed: %s\n", APath.c_str());
}

// Once a modal dialog is open: the whole screen into APath, then the dialog is closed.
void ShootTheNextModal(const std::string &APath) {
  auto *poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, APath] {
    QWidget *box = QApplication::activeModalWidget();
    if (!box) return;
    poll->stop();
    poll->deleteLater();
    QTimer::singleShot(800, box, [box, APath] {
      Shoot(APath);
      if (auto *dialog = qobject_cast<QDialog *>(box))
        dialog->reject();
      else
        box->close();
    });
  });
  poll->start(50);
}

// A row for AClip as the add flow would make it, writing an MP4 with mpeg4 and AAC.
void AddRow(TForm1 &AForm, const std::string &AClip, const std::string &AVideoCodec) {
  TInputOptions in;
  InitInputOptions(in);
  in.FileName = AClip;
  TOutputOptions o;
  InitOutputOptions(o);
  o.FileName = AForm.FileOutPutPath + "/" + std::filesystem::path(AClip).stem().string() + ".mp4";
  o.VideoCodec = AVideoCodec;
  o.AudioCodec = "aac";
  AForm.AddListRow(AClip, in, o);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) return 2;
  const std::string out = argv[1], what = argv[2], file = out + "/" + argv[3];
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(kAppTitle));
  (void)InstallChineseTranslations(app);
  (void)PreferSimplifiedChineseFont();
  const std::string root = out + "/show-home-" + what;
  std::filesystem::remove_all(root);
  const TAppPaths paths = qvbench::ShotHome(root);
  TDesktopPlatform platform;
  TForm1 form(platform, paths);
  platform.SetParentWindow(&form);
  TForm4 about(platform, &form);
  form.SetAboutBox(&about);
  TForm9 info(form.InfoFields, &form);
  form.SetInfoDialog(&info);
  form.show();
  if (!form.FFmpegQueue1.LoadAVLib(DefaultLibraryPath())) return 1;
  form.cbCompletionAction->setCurrentIndex(0);
  Wait(500);

  std::filesystem::create_directories(root + "/片源");
  qvtest::TClipParams params;
  params.DurationSec = 1;
  params.Audio = {qvtest::Track("aac", 44100, 2)};
  const char *names[] = {"家庭聚会.mp4", "旅行日记.mp4", "毕业典礼.mp4", "生日快乐.mp4"};
  if (what == "failures" || what == "window") {
    for (int i = 0; i < 4; ++i) {
      const std::string clip = root + "/片源/" + names[i];
      qvtest::WriteClip(params, clip);
      // Three rows name an encoder these libraries do not have.
      AddRow(form, clip, what == "failures" && i != 2 ? "no_such_encoder" : "mpeg4");
    }
    form.AdvListView1->Renumber();
  }
  if (what == "failures") {
    ShootTheNextModal(file);
    form.btnStartClick();
    Wait(8000);
    form.grab().save(QString::fromStdString(out + "/failures-after.png"));
  } else if (what == "window") {
    form.AdvListView1->SelectRow(2);
    Wait(1500);
    Shoot(file);
  } else if (what == "hdr") {
    const std::string film = root + "/片源/手机HDR视频.mp4";
    const std::string &clip = qvtest::ColourClip(qvtest::TColourClass::Hlg);
    if (clip.empty()) return 1;
    std::filesystem::copy_file(clip, film);
    AddRow(form, film, "libx264");
    form.AdvListView1->Renumber();
    form.AdvListView1->SelectRow(0);
    Wait(1500);
    Shoot(file);
  } else if (what == "cover") {
    const std::string song = root + "/片源/一首带封面的歌.mp3";
    std::filesystem::copy_file(qvtest::RealClip(qvtest::TRealClass::Mp3Cover).Path, song);
    TInputOptions in;
    InitInputOptions(in);
    in.FileName = song;
    TOutputOptions o;
    InitOutputOptions(o);
    o.FileName = form.FileOutPutPath + "/一首带封面的歌.m4a";
    form.AddListRow(song, in, o);
    form.AdvListView1->SelectRow(0);
    Wait(500);
    ShootTheNextModal(file);
    form.suiButton12Click();
  } else if (what == "close") {
    // Closing while a two-second film converts: the question is shot while open, then the
    // batch ends under it and takes it away; the window closes without a stop.
    const std::string clip = root + "/片源/" + names[0];
    params.DurationSec = 2;
    qvtest::WriteClip(params, clip);
    TInputOptions in;
    InitInputOptions(in);
    in.FileName = clip;
    in.ExtOptions = "re";  // read at the film's own pace
    TOutputOptions o;
    InitOutputOptions(o);
    o.FileName = form.FileOutPutPath + "/家庭聚会.mp4";
    o.VideoCodec = o.AudioCodec = "copy";
    form.AddListRow(clip, in, o);
    form.btnStartClick();
    Wait(300);
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, file] {
      if (!QApplication::activeModalWidget()) return;
      poll->stop();
      poll->deleteLater();
      QTimer::singleShot(300, [file] { Shoot(file); });
    });
    poll->start(50);
    const bool closed = form.close();
    std::printf("closed: %s, state: %s, stop: %s\n", closed ? "yes" : "no",
                form.AdvListView1->State(0).toStdString().c_str(), form.Form_stop.c_str());
    return 0;
  } else if (what == "chooser") {
    // The format chooser on the iPhone category: long names wrap, "(*.mp4)" stays whole.
    TPresetsLink link(form, platform);
    TForm7 chooser(form.Profile, link, &form);
    chooser.Button14Click();
    ShootTheNextModal(file);
    chooser.exec();
  } else if (what == "about-dark") {
    form.ApplySkin(5);
    Wait(300);
    ShootTheNextModal(file);
    form.AboutClick();
  }
  Wait(300);
  form.FormCloseQuery();
  return 0;
}
