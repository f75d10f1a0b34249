/*
 * Tests the options dialog that follows the chooser. After a preset is picked, NextThen opens the
 * options and runs a body while they are shown, in which the test reads the selectors, changes
 * some and confirms or cancels. The picked row decides which selectors are enabled and what they
 * hold. Confirming writes the chosen values, turned into numbers and strings, into the shared
 * profile, closes both dialogs and sets NextorCancel to "1". Cancelling returns to the chooser and
 * leaves the selector fields unwritten.
 */
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "DialogHarness.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "MediaFixtures.h"
#include "PresetCatalogue.h"

namespace {

// The four selectors that only matter for a picture, as the tests use them: size, video bit rate,
// frame rate and aspect mode.
std::vector<QComboBox *> VideoCombos(const TForm8 &o) {
  return {o.suiComboBox3, o.suiComboBox2, o.suiComboBox4, o.suiComboBox8};
}

}  // namespace

TEST(OptionsDialog, Preset100ShowsItsRowAndOkConfirmsBothDialogs) {
  Dialogs d;
  EXPECT_EQ(d.Options.windowTitle(), "选项设置");
  // The window's layout plus the cut and size part ("剪切与其他") under the sound.
  EXPECT_EQ(d.Options.size(), QSize(576, 430));
  EXPECT_FALSE(d.Options.windowFlags() & Qt::WindowCloseButtonHint);
  // It starts hidden; the DVD row 111 fills it with a single compressor entry.
  EXPECT_FALSE(d.Options.suiComboBox1->isVisibleTo(&d.Options));
  EXPECT_EQ(d.Options.suiButton1->text(), "确定");
  EXPECT_EQ(d.Options.suiButton2->text(), "取消");

  // Without an argument the add's source is /media/v/clip.rmvb, as the check below shows.
  d.BeginAdd();
  const int result = d.RunChooser([&] {
    // Selects id 100 without a click; NextThen then opens the options on it.
    d.Chooser.Button10Click();
    d.NextThen([&] {
      EXPECT_EQ(d.Options.SourceFileName, "/media/v/clip.rmvb");
      EXPECT_EQ(Current(d.Options.suiComboBox3), "保持原分辨率");
      EXPECT_EQ(Current(d.Options.suiComboBox2), "816 kbps");
      EXPECT_EQ(Current(d.Options.suiComboBox4), "25.00");
      EXPECT_EQ(Current(d.Options.suiComboBox8), "保持原视频模式");
      EXPECT_EQ(Current(d.Options.suiComboBox6), "128 kbps");
      EXPECT_EQ(Current(d.Options.suiComboBox7), "44100");
      EXPECT_EQ(Current(d.Options.suiComboBox10), "立体声");
      // A film's row takes a size to fit, empty to start with.
      EXPECT_TRUE(d.Options.SizeEdit->isEnabled());
      EXPECT_TRUE(d.Options.SizeEdit->text().isEmpty());
      // 27 size entries for a video row; an audio-only row cuts this to one.
      EXPECT_EQ(d.Options.suiComboBox3->count(), 27);
      EXPECT_EQ(d.Profile.Video_FileExt, ".avi");
      EXPECT_EQ(d.Profile.Video_VideoCodec, "mpeg4");
      EXPECT_EQ(d.Profile.Video_VideoTag, "XVID");
      EXPECT_EQ(d.Profile.Video_AudioCodec, "libmp3lame");
      d.Options.suiButton1->click();
    });
  });
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_FALSE(d.Chooser.isVisible());
  EXPECT_FALSE(d.Options.isVisible());
  // The chooser records confirmation as "1" and cancel as "2".
  EXPECT_EQ(d.Chooser.NextorCancel, "1");
  const TConversionProfile &p = d.Profile;
  // The output is the output folder plus the source's base name with the row's extension, so
  // clip.rmvb becomes clip.avi.
  EXPECT_EQ(p.Video_OutPutFileName, "/home/u/Quorvel视频输出/clip.avi");
  EXPECT_EQ(p.Video_AudioChannels, "2");
  EXPECT_EQ(p.Video_AudioSampleRate, "44100");
  // Bit rate texts become bits per second: "128 kbps" gives 128000 and "816 kbps" 816000.
  EXPECT_EQ(p.Video_AudioBitrate, 128000);
  // Empty because size and aspect mode were left at their keep-the-source entries.
  EXPECT_EQ(p.Video_FrameSize, "");
  EXPECT_EQ(p.Video_FrameRate, "25.00");
  EXPECT_EQ(p.Video_FrameAspectRatio, "");
  EXPECT_EQ(p.Video_VideoBitrate, 816000);
  // With no cut chosen, the start is 0 and the length is marked "NoSelect".
  EXPECT_EQ(p.Video_TimeStart, 0);
  EXPECT_EQ(p.StartTime_TimeLength, "NoSelect");
}

TEST(OptionsDialog, AudioOnlyPresetDisablesVideoAndALaterShowingEnablesIt) {
  Dialogs d;
  d.BeginAdd("/media/v/song.flac");
  d.RunChooser([&] {
    d.Chooser.Button11Click();  // 经典音频, first entry: 200
    d.NextThen([&] {
      for (QComboBox *c : VideoCombos(d.Options)) {
        EXPECT_FALSE(c->isEnabled());
        // Each keeps a single placeholder entry.
        EXPECT_EQ(c->count(), 1);
      }
      EXPECT_EQ(Current(d.Options.suiComboBox3), "该格式无视频");
      EXPECT_EQ(Current(d.Options.suiComboBox2), "无视频");
      EXPECT_TRUE(d.Options.suiComboBox6->isEnabled());
      EXPECT_EQ(Current(d.Options.suiComboBox6), "128 kbps");
      EXPECT_EQ(Current(d.Options.suiComboBox7), "44100");
      EXPECT_EQ(Current(d.Options.suiComboBox10), "立体声");
      EXPECT_TRUE(d.Profile.Video_DisableVideo);
      // Cancel in the options returns to the running chooser, which stays open with NextorCancel
      // at "2".
      d.Options.suiButton2->click();  // back in the chooser
    });
    EXPECT_EQ(d.Chooser.NextorCancel, "2");
    d.Chooser.Button10Click();  // 100
    d.NextThen([&] {
      for (QComboBox *c : VideoCombos(d.Options)) EXPECT_TRUE(c->isEnabled());
      EXPECT_FALSE(d.Profile.Video_DisableVideo);
      // A later video row refills the size list to its full 27 entries, so the disabled state does
      // not stick.
      EXPECT_EQ(d.Options.suiComboBox3->count(), 27);
      d.Options.suiButton2->click();
    });
    d.Chooser.suiButton2->click();
  });
  // Cancel in both dialogs: nothing confirmed, the row's fields stay.
  EXPECT_EQ(d.Chooser.NextorCancel, "2");
  EXPECT_EQ(d.Profile.Video_VideoCodec, "mpeg4");
  // Picking the row set the codec; only confirming sets the start and bit rates, so these stay at
  // -1.
  EXPECT_EQ(d.Profile.Video_TimeStart, -1);
  EXPECT_EQ(d.Profile.Video_VideoBitrate, -1);
}

// Choices the user makes in the lists, and what the confirmation makes of them.
TEST(OptionsDialog, ChosenItemsBecomeProfileValues) {
  struct Case {
    int barRow, row, id;
    // Member pointers name the selectors, so one table can change any of them on the dialog the
    // loop uses.
    std::vector<std::pair<QComboBox * TForm8::*, QString>> choose;
    std::function<void(const TConversionProfile &)> check;
  };
  const Case cases[] = {
      {12,
       12,
       212,
       {{&TForm8::suiComboBox6, "12.2 kbps"}},
       [](const TConversionProfile &p) {
         // "12.2 kbps" gives 12200: the number is scaled by 1000 even with a fraction.
         EXPECT_EQ(p.Video_AudioBitrate, 12200);
         EXPECT_EQ(p.Video_AudioChannels, "1");
         EXPECT_EQ(p.Video_AudioSampleRate, "8000");
         // The expected value for a row without video is -1000, not the -1 held before confirming.
         EXPECT_EQ(p.Video_VideoBitrate, -1000);
         EXPECT_EQ(p.Video_FrameSize, "");
         EXPECT_EQ(p.Video_OutPutFileName, "/home/u/Quorvel视频输出/clip.amr");
       }},
      {1,
       1,
       2001,
       {},
       [](const TConversionProfile &p) {
         // With no choice made, row 2001 brings its own aspect 16:9 and size 640*480.
         EXPECT_EQ(p.Video_FrameAspectRatio, "16:9");
         EXPECT_EQ(p.Video_FrameSize, "640*480");
       }},
      {1,
       1,
       2001,
       {{&TForm8::suiComboBox8, "宽屏视频47:20模式"}},
       [](const TConversionProfile &p) { EXPECT_EQ(p.Video_FrameAspectRatio, "47:20"); }},
      {11,
       11,
       111,
       {{&TForm8::suiComboBox3, "640*480"}, {&TForm8::suiComboBox2, "2000 kbps"}},
       [](const TConversionProfile &p) {
         // Row 111 ignores the size and bit rate chosen: its DVD target and PAL norm stand in
         // their place, and the output name gains "_PAL".
         EXPECT_EQ(p.Video_FrameSize, "");
         EXPECT_EQ(p.Video_VideoBitrate, -1000);
         EXPECT_EQ(p.Video_AudioBitrate, -1000);
         EXPECT_EQ(p.Video_TargetType, "dvd");
         EXPECT_EQ(p.Video_NormType, "PAL");
         EXPECT_EQ(p.Video_OutPutFileName, "/home/u/Quorvel视频输出/clip_PAL.mpg");
       }},
      {11,
       14,
       114,
       {},
       [](const TConversionProfile &p) {
         // Row 114 leaves extension and audio codec empty, yet the output still ends in .rm; the
         // size comes from the row.
         EXPECT_EQ(p.Video_VideoCodec, "rv20");
         EXPECT_EQ(p.Video_FileExt, "");
         EXPECT_EQ(p.Video_AudioCodec, "");
         EXPECT_EQ(p.Video_FrameSize, "320*240");
         EXPECT_EQ(p.Video_OutPutFileName, "/home/u/Quorvel视频输出/clip.rm");
       }},
  };
  Dialogs d;
  for (const Case &c : cases) {
    // Puts the id into any failure message, since every case runs in one loop.
    SCOPED_TRACE(c.id);
    // One Dialogs set is reused, with a new add begun for each case.
    d.BeginAdd();
    d.RunChooser([&] {
      d.Pick(c.barRow, c.row);
      ASSERT_EQ(d.Profile.VideoSelectType, c.id);
      d.NextThen([&] {
        for (const auto &[combo, text] : c.choose) {
          QComboBox *box = d.Options.*combo;
          // findText gives -1 for a missing entry; the expectation then names the text, and
          // setCurrentIndex(-1) clears the box.
          const int index = box->findText(text);
          EXPECT_GE(index, 0) << text.toStdString();
          box->setCurrentIndex(index);
        }
        if (c.id == 111) {
          EXPECT_EQ(ItemsOf(d.Options.suiComboBox1), QStringList{"PAL_DVD视频压缩器"});
        }
        d.Options.suiButton1->click();
      });
    });
    // Each case confirms, so the chooser ends at "1" before the profile is checked.
    EXPECT_EQ(d.Chooser.NextorCancel, "1");
    c.check(d.Profile);
  }
}

TEST(OptionsDialog, OpensCentredOnTheMainWindow) {
  QWidget mainWindow;
  mainWindow.setGeometry(100, 80, 900, 640);
  mainWindow.show();
  FakeHost host;
  TConversionProfile profile;
  // The main window is passed to both dialogs; the options are expected to open centred on it.
  TForm7 chooser(profile, host, &mainWindow);
  TForm8 options(profile, host, &chooser, &mainWindow);
  QPoint centre;
  // Registered before exec(), which blocks; the callback records the geometry once the dialog is
  // modal and ends it.
  Dialogs::WhenModal(&options, [&] {
    centre = options.geometry().center();
    options.reject();
  });
  options.exec();
  // Up to 40 pixels of combined x and y distance between the two centres is accepted.
  EXPECT_LE((centre - mainWindow.frameGeometry().center()).manhattanLength(), 40);
}

// The line under the selectors names the encoders the conversion really uses, as people
// know them: the container's own choice where the row names none, and for libfaac, which
// this generation lacks, the codec the container carries.
TEST(OptionsDialog, CodecLineShowsTheEncodersReallyUsed) {
  // The codec line depends on which encoders the loaded libraries provide, so they are loaded
  // first.
  ASSERT_TRUE(FFLoader().Load(kQueueLibraries)) << FFLoader().LastErrMsg();
  // With libfaac present the AAC rows would name it, so the expected lines only hold without it.
  if (qvtest::HasEncoder("libfaac")) GTEST_SKIP() << "these libraries have libfaac";
  struct TCase {
    int Id;
    QString Line;
  };
  const TCase cases[] = {
      {307, "视频编码：MPEG-2　音频编码：AC-3"},
      {308, "视频编码：MPEG-2　音频编码：MP2"},
      {2800, "视频编码：Xvid　音频编码：AAC"},
      {200, "视频编码：无　音频编码：MP3"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Id);
    const auto ref = FindPreset(c.Id);
    ASSERT_TRUE(ref);
    Dialogs d;
    d.BeginAdd();
    d.RunChooser([&] {
      // Category points into PresetCategories(), so its distance from data() is the bar row;
      // Position is the row within that category.
      d.Pick(static_cast<int>(ref->Category - PresetCategories().data()), ref->Position);
      d.NextThen([&] {
        EXPECT_EQ(d.Options.CodecsLabel->text(), c.Line);
        d.Options.suiButton2->click();
      });
      // Closes the chooser after the options are cancelled, so RunChooser returns.
      d.Chooser.reject();
    });
  }
}

// "音量标准化" starts unchecked at every showing, reaches the profile when ticked, and is
// off where the row copies the sound as it is.
TEST(OptionsDialog, LoudnessBoxWhereTheSoundIsEncoded) {
  Dialogs d;
  // The last category index; with the 15-entry bar, 14.
  const int modern = static_cast<int>(PresetCategories().size()) - 1;
  struct TCase {
    int Bar, Row, Id;
    bool Offered;
  };
  for (const TCase c : {TCase{0, 3, 2803, true}, TCase{modern, 5, 3105, true},
                        TCase{modern, 8, 3108, false}, TCase{modern, 10, 3110, false}}) {
    SCOPED_TRACE(c.Id);
    d.BeginAdd("/media/v/song.mkv");
    d.Pick(c.Bar, c.Row);
    ASSERT_EQ(d.Profile.VideoSelectType, c.Id);
    // Shown directly, without the chooser; processEvents lets the showing take effect before the
    // checks.
    d.Options.show();
    QApplication::processEvents();
    EXPECT_EQ(d.Options.LoudnormBox->text(), "音量标准化");
    EXPECT_FALSE(d.Options.LoudnormBox->isChecked());
    EXPECT_EQ(d.Options.LoudnormBox->isEnabled(), c.Offered);
    // Ticked even where disabled, which setChecked allows, so the test shows that a disabled box
    // does not reach the profile.
    d.Options.LoudnormBox->setChecked(true);
    // Button4Click reports whether confirming went through; asserting it keeps the profile check
    // meaningful.
    ASSERT_TRUE(d.Options.Button4Click());
    EXPECT_EQ(d.Profile.Video_Loudnorm, c.Offered);
    // Hidden so the next case shows it anew and can check that it starts unchecked.
    d.Options.hide();
  }
}
