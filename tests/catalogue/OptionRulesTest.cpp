/*
 * Tests the option rules behind the options dialog. ApplyPresetRow fills the selectors from a
 * preset row and writes that row's own profile fields, ChosenOptions reads back the chosen items,
 * and ConfirmOptions turns their texts into engine values and the output name. The order is fixed:
 * Reset, ClearOptionSelectors, ApplyPresetRow and then ConfirmOptions, as both the Show helper and
 * ConfigureProfile run it. Further tests cover the text parsers for bitrates, aspects and cut
 * times, the output-name composer, the windowless ConfigureProfile, and the modern and copying
 * rows.
 */
#include <gtest/gtest.h>

#include "ConversionProfile.h"
#include "OptionRules.h"

namespace {

// Every expected output name begins with this folder.
const char *const kFolder = "/home/u/out";

// What the main window hands the options dialog at the start of a single-file add.
TConversionProfile FreshProfile(int presetId, const char *source = "/media/v/clip.rmvb") {
  TConversionProfile p;
  p.Reset();
  p.VideoSelectType = presetId;
  // The source's file name minus its extension becomes the output stem; clip.rmvb under preset 100
  // gives /home/u/out/clip.avi.
  p.AFileName = source;
  return p;
}

// Clear, then apply: what every showing of the options dialog does.
TOptionSelectors Show(TConversionProfile &p, TOptionSelectors s = {}) {
  // Passing an earlier s models a later showing of the same dialog; clearing runs before every
  // apply.
  ClearOptionSelectors(s, p);
  // The result is ignored here; UnknownPresetFillsNothing checks the false return directly.
  ApplyPresetRow(s, p, kFolder);
  return s;
}

}  // namespace

// After a full confirm and some edits, Reset restores volume "256", bitrates and start -1, and
// empty texts. The preset id, source and "NoSelect" length survive, and a default-constructed
// profile starts from the same defaults.
TEST(ConversionProfile, ResetRestoresDefaultsButKeepsPresetSourceAndTimeLength) {
  TConversionProfile p = FreshProfile(111);
  TOptionSelectors s = Show(p);
  ConfirmOptions(p, ChosenOptions(s), kFolder);
  p.Video_VideoFilters = "yadif";
  p.Video_FileExt = ".avi";
  p.Video_DisableVideo = true;
  p.Reset();

  TConversionProfile fresh;
  EXPECT_EQ(p.Video_OutPutFileName, "");
  EXPECT_EQ(p.Video_FileExt, "");
  EXPECT_EQ(p.Video_AudioVolume, "256");
  EXPECT_EQ(p.Video_VideoFilters, "");
  EXPECT_EQ(p.Video_TargetType, "");
  EXPECT_EQ(p.Video_NormType, "");
  EXPECT_EQ(p.Video_VideoBitrate, -1);
  EXPECT_EQ(p.Video_AudioBitrate, -1);
  EXPECT_EQ(p.Video_TimeStart, -1);
  EXPECT_FALSE(p.Video_DisableVideo);
  EXPECT_EQ(p.VideoSelectType, 111);
  EXPECT_EQ(p.AFileName, "/media/v/clip.rmvb");
  EXPECT_EQ(p.StartTime_TimeLength, "NoSelect");
  EXPECT_EQ(fresh.Video_AudioVolume, "256");
  EXPECT_EQ(fresh.Video_VideoBitrate, -1);
}

// Preset 100's preselections confirm as follows: "816 kbps" → 816000, "128 kbps" → 128000, stereo
// → "2", and the keep-original resolution and aspect items → empty strings. With no cut, TimeStart
// becomes 0.
TEST(OptionRules, Preset100PreselectsItsItemsAndConfirmsToEngineValues) {
  TConversionProfile p = FreshProfile(100);
  const TOptionSelectors s = Show(p);
  EXPECT_EQ(s.Resolution.Text(), "保持原分辨率");
  EXPECT_EQ(s.VideoBitrate.Text(), "816 kbps");
  EXPECT_EQ(s.FrameRate.Text(), "25.00");
  EXPECT_EQ(s.Aspect.Text(), "保持原视频模式");
  EXPECT_EQ(s.AudioBitrate.Text(), "128 kbps");
  EXPECT_EQ(s.SampleRate.Text(), "44100");
  EXPECT_EQ(s.Channels.Text(), "立体声");
  EXPECT_EQ(s.Target.Items.size(), 0u);
  // ApplyPresetRow alone already writes the extension, codecs, tag and output name, before any
  // confirm.
  EXPECT_EQ(p.Video_FileExt, ".avi");
  EXPECT_EQ(p.Video_VideoCodec, "mpeg4");
  EXPECT_EQ(p.Video_VideoTag, "XVID");
  EXPECT_EQ(p.Video_AudioCodec, "libmp3lame");
  EXPECT_EQ(p.Video_OutPutFileName, "/home/u/out/clip.avi");

  ConfirmOptions(p, ChosenOptions(s), kFolder);
  EXPECT_EQ(p.Video_AudioChannels, "2");
  EXPECT_EQ(p.Video_AudioSampleRate, "44100");
  EXPECT_EQ(p.Video_AudioBitrate, 128000);
  EXPECT_EQ(p.Video_FrameSize, "");
  EXPECT_EQ(p.Video_FrameRate, "25.00");
  EXPECT_EQ(p.Video_FrameAspectRatio, "");
  EXPECT_EQ(p.Video_VideoBitrate, 816000);
  EXPECT_EQ(p.Video_TimeStart, 0);
  EXPECT_EQ(p.StartTime_TimeLength, "NoSelect");
  EXPECT_EQ(p.Video_OutPutFileName, "/home/u/out/clip.avi");
}

TEST(OptionRules, AudioOnlyRowDisablesVideoUntilALaterVideoRow) {
  TConversionProfile p = FreshProfile(200);
  TOptionSelectors s = Show(p);
  // An audio-only row disables the four video selectors and leaves each holding one placeholder
  // item.
  for (const TSelectorState *v : {&s.Resolution, &s.VideoBitrate, &s.FrameRate, &s.Aspect}) {
    EXPECT_FALSE(v->Enabled);
    EXPECT_EQ(v->Items.size(), 1u);
  }
  EXPECT_EQ(s.Resolution.Text(), "该格式无视频");
  EXPECT_EQ(s.VideoBitrate.Text(), "无视频");
  EXPECT_TRUE(s.AudioBitrate.Enabled && s.SampleRate.Enabled && s.Channels.Enabled);
  EXPECT_EQ(s.AudioBitrate.Text(), "128 kbps");
  EXPECT_EQ(s.SampleRate.Text(), "44100");
  EXPECT_EQ(s.Channels.Text(), "立体声");
  EXPECT_TRUE(p.Video_DisableVideo);
  EXPECT_EQ(p.Video_VideoCodec, "");  // left as the reset made it
  ConfirmOptions(p, ChosenOptions(s), kFolder);
  // The placeholder bitrate holds no number, so confirm writes -1000, the same value an unknown
  // preset gives.
  EXPECT_EQ(p.Video_VideoBitrate, -1000);
  EXPECT_EQ(p.Video_FrameSize, "");
  EXPECT_EQ(p.Video_FrameRate, "");

  // A later showing on a video preset switches everything back on.
  p.VideoSelectType = 100;
  // Showing again with the same s on a video row refills 27 resolution items, re-enables the
  // selectors and clears DisableVideo.
  s = Show(p, s);
  for (const TSelectorState *v : {&s.Resolution, &s.VideoBitrate, &s.FrameRate, &s.Aspect})
    EXPECT_TRUE(v->Enabled);
  EXPECT_FALSE(p.Video_DisableVideo);
  EXPECT_EQ(s.Resolution.Items.size(), 27u);
}

TEST(OptionRules, AmrRowsOfferMonoAt8000AndConvertDecimalBitrates) {
  for (int id : {212, 708}) {
    TConversionProfile p = FreshProfile(id);
    TOptionSelectors s = Show(p);
    EXPECT_EQ(s.Channels.Items, std::vector<std::string>{"单声道"}) << id;
    EXPECT_EQ(s.SampleRate.Items, std::vector<std::string>{"8000"}) << id;
    EXPECT_EQ(s.AudioBitrate.Text(), "7.4 kbps") << id;
    // Select returns false for an item that is not offered, and ASSERT stops the test before a
    // stale choice is confirmed.
    ASSERT_TRUE(s.AudioBitrate.Select("12.2 kbps"));
    ConfirmOptions(p, ChosenOptions(s), kFolder);
    // Decimal kbps texts convert exactly: 12.2 kbps → 12200.
    EXPECT_EQ(p.Video_AudioBitrate, 12200) << id;
    EXPECT_EQ(p.Video_AudioChannels, "1") << id;
    EXPECT_EQ(p.Video_AudioSampleRate, "8000") << id;
    EXPECT_EQ(p.Video_VideoBitrate, -1000) << id;
    EXPECT_EQ(p.Video_FrameSize, "") << id;
    EXPECT_EQ(p.Video_OutPutFileName, "/home/u/out/clip.amr") << id;
  }
}

// Leading blanks and a missing space before kbps are accepted. Texts with no number give nullopt,
// and so does 99999999 kbps, which would be 99999999000 and beyond int32.
TEST(OptionRules, BitrateTextsBecomeExactBitCounts) {
  const std::vector<std::pair<std::string, std::optional<int32_t>>> cases = {
      {"128 kbps", 128000},
      {"12.2 kbps", 12200},
      {"4.75 kbps", 4750},
      {"5.15 kbps", 5150},
      {"7.95 kbps", 7950},
      {"5.9 kbps", 5900},
      {"8 kbps", 8000},
      {"4000 kbps", 4000000},
      {" 96kbps", 96000},
      {"", std::nullopt},
      {"无视频", std::nullopt},
      {"kbps", std::nullopt},
      {"99999999 kbps", std::nullopt},
  };
  for (const auto &[text, bits] : cases) EXPECT_EQ(BitrateFromText(text), bits) << text;
}

TEST(OptionRules, AspectTextsBecomeRatios) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"保持原视频模式", ""},         {"普通视频4:3模式", "4:3"},     {"宽屏视频16:9模式", "16:9"},
      {"宽屏视频37:20模式", "37:20"}, {"宽屏视频47:20模式", "47:20"}, {"无视频", ""},
  };
  // 2001 preselects 16:9, so the loop changes only the Aspect text of an otherwise confirmed
  // choice.
  TConversionProfile p = FreshProfile(2001);
  TOptionSelectors s = Show(p);
  EXPECT_EQ(s.Aspect.Text(), "宽屏视频16:9模式");
  for (const auto &[text, ratio] : cases) {
    TChosenOptions c = ChosenOptions(s);
    c.Aspect = text;
    // The ratio is cut from the text; the keep-original and no-video items give an empty ratio.
    ConfirmOptions(p, c, kFolder);
    EXPECT_EQ(p.Video_FrameAspectRatio, ratio) << text;
  }
}

// Disc presets 111 to 113: the row sets the target and the PAL norm and names the file .mpg.
// Confirm then drops the chosen size and bitrate, empties the audio and codec settings and appends
// _PAL to the stem.
TEST(OptionRules, DiscTargetOverridesChoicesAndNamesThePalFile) {
  const std::vector<std::tuple<int, std::string, std::string>> cases = {
      {111, "PAL_DVD视频压缩器", "dvd"},
      {112, "PAL_SVCD视频压缩器", "svcd"},
      {113, "PAL_VCD视频压缩器", "vcd"},
  };
  for (const auto &[id, selector, target] : cases) {
    TConversionProfile p = FreshProfile(id);
    // ".keep" shows that the row names the file .mpg without touching Video_FileExt.
    p.Video_FileExt = ".keep";
    TOptionSelectors s = Show(p);
    EXPECT_EQ(s.Target.Items, std::vector<std::string>{selector}) << id;
    EXPECT_EQ(p.Video_TargetType, target) << id;
    EXPECT_EQ(p.Video_NormType, "PAL") << id;
    EXPECT_EQ(p.Video_FileExt, ".keep") << id;
    EXPECT_EQ(p.Video_OutPutFileName, "/home/u/out/clip.mpg") << id;
    // These choices differ from the row's on purpose, so their being overridden is visible.
    ASSERT_TRUE(s.Resolution.Select("640*480"));
    ASSERT_TRUE(s.VideoBitrate.Select("2000 kbps"));
    ConfirmOptions(p, ChosenOptions(s), kFolder);
    EXPECT_EQ(p.Video_FrameSize, "") << id;
    EXPECT_EQ(p.Video_VideoBitrate, -1000) << id;
    EXPECT_EQ(p.Video_AudioBitrate, -1000) << id;
    EXPECT_EQ(p.Video_AudioChannels, "") << id;
    EXPECT_EQ(p.Video_AudioSampleRate, "") << id;
    EXPECT_EQ(p.Video_FrameRate, "") << id;
    EXPECT_EQ(p.Video_VideoCodec, "") << id;
    EXPECT_EQ(p.Video_AudioVolume, "256") << id;
    EXPECT_EQ(p.Video_TargetType, target) << id;
    EXPECT_EQ(p.Video_NormType, "PAL") << id;
    EXPECT_EQ(p.Video_OutPutFileName, "/home/u/out/clip_PAL.mpg") << id;
  }
  // Several sources at once: no source name, only the extension matters downstream.
  TConversionProfile group = FreshProfile(111, "");
  // With no source name the stem is empty, and only the _PAL suffix and extension remain.
  ConfirmOptions(group, ChosenOptions(Show(group)), kFolder);
  EXPECT_EQ(group.Video_OutPutFileName, "/home/u/out/_PAL.mpg");

  // The next showing on an ordinary preset drops the target again.
  TConversionProfile p = FreshProfile(111);
  TOptionSelectors s = Show(p);
  // Showing again on 101 with the same s clears the target, the norm and the target selector's
  // items.
  p.VideoSelectType = 101;
  s = Show(p, s);
  EXPECT_EQ(p.Video_TargetType, "");
  EXPECT_EQ(p.Video_NormType, "");
  EXPECT_TRUE(s.Target.Items.empty());
}

TEST(OptionRules, RowsWriteOnlyTheirOwnFields) {
  // 114 writes the video codec alone.
  TConversionProfile p = FreshProfile(114);
  p.Video_FileExt = ".x";
  p.Video_AudioCodec = "pcm";
  Show(p);
  // .x and pcm survive, yet the name uses .rm, so the name's extension comes from the row even
  // when Video_FileExt is left alone.
  EXPECT_EQ(p.Video_VideoCodec, "rv20");
  EXPECT_EQ(p.Video_FileExt, ".x");
  EXPECT_EQ(p.Video_AudioCodec, "pcm");
  EXPECT_EQ(p.Video_OutPutFileName, "/home/u/out/clip.rm");

  // A forced container and the extensions that differ from the file's.
  p = FreshProfile(108);
  Show(p);
  // 108 forces the asf container. 306 then clears FileFormat and sets FileExt .asf while naming
  // the file .wmv.
  EXPECT_EQ(p.Video_FileFormat, "asf");
  p.VideoSelectType = 306;
  Show(p);
  EXPECT_EQ(p.Video_FileFormat, "");
  EXPECT_EQ(p.Video_FileExt, ".asf");
  EXPECT_EQ(p.Video_OutPutFileName, "/home/u/out/clip.wmv");

  // 710 and 713 are separate presets with the same row.
  TConversionProfile a = FreshProfile(710), b = FreshProfile(713);
  const TOptionSelectors sa = Show(a), sb = Show(b);
  ConfirmOptions(a, ChosenOptions(sa), kFolder);
  ConfirmOptions(b, ChosenOptions(sb), kFolder);
  EXPECT_EQ(ChosenOptions(sa).Resolution, ChosenOptions(sb).Resolution);
  EXPECT_EQ(sa.VideoBitrate.Items, sb.VideoBitrate.Items);
  EXPECT_EQ(a.Video_VideoCodec, b.Video_VideoCodec);
  EXPECT_EQ(a.Video_FrameSize, "176*144");
  EXPECT_EQ(a.Video_FrameSize, b.Video_FrameSize);
  EXPECT_EQ(a.Video_VideoBitrate, b.Video_VideoBitrate);
  EXPECT_EQ(a.Video_FrameRate, "12");
  EXPECT_EQ(a.Video_FrameRate, b.Video_FrameRate);
  EXPECT_EQ(a.Video_OutPutFileName, b.Video_OutPutFileName);
}

// 115 has no row: apply returns false, the selectors stay empty and no name is written. Confirming
// anyway writes -1000 for both bitrates.
TEST(OptionRules, UnknownPresetFillsNothing) {
  TConversionProfile p = FreshProfile(115);
  TOptionSelectors s;
  ClearOptionSelectors(s, p);
  EXPECT_FALSE(ApplyPresetRow(s, p, kFolder));
  EXPECT_TRUE(s.Resolution.Items.empty());
  EXPECT_EQ(p.Video_OutPutFileName, "");
  ConfirmOptions(p, ChosenOptions(s), kFolder);
  EXPECT_EQ(p.Video_AudioBitrate, -1000);
  EXPECT_EQ(p.Video_VideoBitrate, -1000);
}

TEST(OptionRules, OutputNameReplacesOnlyTheFileNamesExtension) {
  struct Case {
    const char *folder, *source, *ext, *expected;
  };
  const Case cases[] = {
      {"/out", "/v/clip.rmvb", ".mp4", "/out/clip.mp4"},
      {"/out/", "/v/clip.rmvb", ".mp4", "/out/clip.mp4"},
      {"/out", "/v/clip", ".mp4", "/out/clip.mp4"},
      {"/out", "/v.d/clip", ".mp4", "/out/clip.mp4"},
      {"/out", "/v/a.b.avi", ".mp3", "/out/a.b.mp3"},
      {"/out", "/v/.hidden", ".mp4", "/out/.hidden.mp4"},
      {"/home/u/Quorvel视频输出", "/媒体/短片.flv", ".3gp", "/home/u/Quorvel视频输出/短片.3gp"},
      {"/out", "", ".mp4", "/out/.mp4"},  // several sources: only the extension is used
  };
  for (const Case &c : cases)
    EXPECT_EQ(ComposeOutputFileName(c.folder, c.source, c.ext), c.expected) << c.source;
}

// Overrides name items by their text; blank fields keep the row's preselection, as the 1500000
// video bitrate shows.
TEST(OptionRules, ConfigureProfileRunsTheDialogPathWithoutAWindow) {
  TConversionProfile p = FreshProfile(2803);
  TChosenOptions overrides;
  overrides.Resolution = "1280*720";
  overrides.AudioBitrate = "96 kbps";
  ASSERT_TRUE(ConfigureProfile(p, kFolder, overrides));
  EXPECT_EQ(p.Video_FrameSize, "1280*720");
  EXPECT_EQ(p.Video_AudioBitrate, 96000);
  EXPECT_EQ(p.Video_VideoBitrate, 1500000);  // the row's preselection
  EXPECT_EQ(p.Video_VideoCodec, "libx264");
  EXPECT_EQ(p.StartTime_TimeLength, "NoSelect");

  struct Case {
    int id;
    std::string TChosenOptions::*field;
    std::string text;
    TConfigureError error;
    const char *selector;
  };
  // Each refusal reports the error and the label of the selector that lacked the item; an unknown
  // preset (99) reports no selector. Nothing is confirmed, so TimeStart stays at the reset value
  // -1.
  const Case refusals[] = {
      {2803, &TChosenOptions::Resolution, "1366*768", TConfigureError::ItemNotOffered,
       "视频分辨率："},
      {200, &TChosenOptions::FrameRate, "25.00", TConfigureError::ItemNotOffered, "视频帧率："},
      {212, &TChosenOptions::Channels, "立体声", TConfigureError::ItemNotOffered, "声道设置："},
      {99, &TChosenOptions::Channels, "", TConfigureError::UnknownPreset, ""},
  };
  for (const Case &c : refusals) {
    TConversionProfile q = FreshProfile(c.id);
    TChosenOptions o;
    // A pointer to member sets just the one field under test and leaves the others blank.
    o.*c.field = c.text;
    const TConfigureResult r = ConfigureProfile(q, kFolder, o);
    EXPECT_EQ(r.Error, c.error) << c.id;
    EXPECT_EQ(r.Selector, c.selector) << c.id;
    EXPECT_EQ(q.Video_TimeStart, -1) << c.id;  // not confirmed
  }
}

// Accepted forms are s, m:ss and h:mm:ss, each with a fraction, and blanks are trimmed. Digits
// past milliseconds are cut rather than rounded (2:30.1234 → 150123, 0.0005 → 0). Refused: empty
// or lettered text, a leading or trailing colon, a trailing dot, 60 in a lower field, a fraction
// before a colon, four fields, and a sign.
TEST(OptionRules, TimeTextsOfTheCutFields) {
  const std::pair<const char *, int64_t> good[] = {
      {"65", 65000},         {"65.25", 65250},        {"1:05", 65000},   {" 1:05.5 ", 65500},
      {"00:01:05.250", 65250}, {"1:00:00", 3600000}, {"0.0005", 0},     {"2:30.1234", 150123}};
  for (const auto &[text, ms] : good) EXPECT_EQ(TimeTextToMs(text), ms) << text;
  for (const char *bad : {"", "abc", "1:", ":5", "1:60", "1.5:00", "1:2:3:4", "-1", "5."})
    EXPECT_FALSE(TimeTextToMs(bad)) << bad;
  // 3723004 ms = 1 h 2 min 3 s 4 ms.
  EXPECT_EQ(MsToTimeText(3723004), "01:02:03.004");
}

// An empty string means the extras pass; otherwise a message is returned, here for an end before
// the start and for an unreadable end.
TEST(OptionRules, ExtrasAreCheckedAndConfirmedIntoTheProfile) {
  TChosenOptions c;
  EXPECT_EQ(CheckChosenExtras(c), "");
  c.CutStart = "1:05";
  c.CutEnd = "1:00";
  EXPECT_EQ(CheckChosenExtras(c), "结束时间必须晚于开始时间。");
  c.CutEnd = "soon";
  EXPECT_NE(CheckChosenExtras(c).find("结束时间无法识别"), std::string::npos);

  TConversionProfile p = FreshProfile(3100);
  TOptionSelectors s = Show(p);
  TChosenOptions chosen = ChosenOptions(s);
  chosen.CutStart = "1:05";
  chosen.CutEnd = "2:10.5";
  // CutStart 1:05 becomes TimeStart 65000. The length is the end minus the start, 2:10.5 − 1:05 =
  // 65.5 s, written as 00:01:05.500.
  ConfirmOptions(p, chosen, kFolder);
  EXPECT_EQ(p.Video_TimeStart, 65000);
  EXPECT_EQ(p.StartTime_TimeLength, "00:01:05.500");
  // Without an end the part runs to the source's end.
  chosen.CutEnd.clear();
  // Confirming with an empty end sets the length back to "NoSelect".
  ConfirmOptions(p, chosen, kFolder);
  EXPECT_EQ(p.StartTime_TimeLength, "NoSelect");
}

// The modern rows: quality words instead of a bit rate, pictures made smaller to fit a
// box, the encoder's profile and fast start; copying rows offer nothing to change.
TEST(OptionRules, ModernRowsConfirmQualityFitBoxProfileAndFastStart) {
  // 3101 offers a quality word and a fit-in-box size instead of a bitrate and a fixed size.
  TConversionProfile p = FreshProfile(3101);
  TOptionSelectors s = Show(p);
  EXPECT_EQ(s.VideoBitrate.Text(), "标准画质");
  EXPECT_EQ(s.Resolution.Text(), "不超过1280*720");
  EXPECT_EQ(p.Video_VideoCodec, "libx264");
  EXPECT_EQ(p.Video_Profile, "high");
  EXPECT_TRUE(p.Video_FastStart);
  EXPECT_TRUE(p.Video_OwnEncoderSettings);
  ConfirmOptions(p, ChosenOptions(s), kFolder);
  EXPECT_EQ(p.Video_Quality, "标准画质");
  // A quality word confirms to Video_Quality plus kNoBitrate. The box item leaves FrameSize empty
  // and becomes a scale filter bounded by min(1280,iw).
  EXPECT_EQ(p.Video_VideoBitrate, kNoBitrate);
  EXPECT_EQ(p.Video_FrameSize, "");
  EXPECT_NE(p.Video_VideoFilters.find("min(1280,iw)"), std::string::npos) << p.Video_VideoFilters;
  EXPECT_EQ(p.Video_AudioSampleRate, "48000");
  // A bit rate instead of a quality word.
  ASSERT_TRUE(s.VideoBitrate.Select("4000 kbps"));
  ASSERT_TRUE(s.Resolution.Select("1280*720"));
  ConfirmOptions(p, ChosenOptions(s), kFolder);
  EXPECT_EQ(p.Video_Quality, "");
  EXPECT_EQ(p.Video_VideoBitrate, 4000000);
  EXPECT_EQ(p.Video_FrameSize, "1280*720");

  // An older row after a modern one writes none of the modern fields.
  TConversionProfile old = FreshProfile(2803);
  Show(old);
  EXPECT_EQ(old.Video_Profile, "");
  EXPECT_FALSE(old.Video_FastStart);
  EXPECT_FALSE(old.Video_OwnEncoderSettings);

  // 3109 copies streams, so its selectors are disabled and confirm leaves the rates and size
  // unset.
  TConversionProfile copy = FreshProfile(3109);
  TOptionSelectors cs = Show(copy);
  EXPECT_EQ(copy.Video_StreamHandling, "copy");
  for (const TSelectorState *sel : {&cs.Resolution, &cs.VideoBitrate, &cs.AudioBitrate,
                                    &cs.SampleRate, &cs.Channels})
    EXPECT_FALSE(sel->Enabled);
  ConfirmOptions(copy, ChosenOptions(cs), kFolder);
  EXPECT_EQ(copy.Video_AudioSampleRate, "");
  EXPECT_EQ(copy.Video_FrameSize, "");
  EXPECT_EQ(copy.Video_VideoBitrate, kNoBitrate);
  EXPECT_EQ(copy.Video_AudioBitrate, kNoBitrate);
}
