/*
 * Tests the two record builders that turn a confirmed conversion profile into engine options.
 * BuildInputOptions reads the source name and the start time, and BuildOutputOptions maps each
 * profile field into a TOutputOptions. Confirmed() builds a profile by hand. ConfirmedPreset()
 * runs the dialog path without a window: it clears the selectors, applies the preset row and
 * confirms the preselected items, so the record sees what a real add produces. The later tests
 * cover codec tag and preset rules, the modern rows' encoder settings carried in ExtOptions, and
 * ProfileForSource, which rewrites a copying row's profile from the source's stream codecs before
 * the record is built.
 */
#include <gtest/gtest.h>

#include "TaskRecords.h"
#include "OptionRules.h"

namespace {

// A profile as the options dialog leaves it after a confirmation.
TConversionProfile Confirmed() {
  // Reset supplies the default field values. The fields set after it mirror what a confirmation
  // writes, with both bitrates at kNoBitrate and no cut.
  TConversionProfile p;
  p.Reset();
  p.Video_OutPutFileName = "/out/clip.mp4";
  p.Video_FileExt = ".mp4";
  // The neutral-values test relies on this kNoBitrate video bitrate coming out as the record's
  // default VideoBitrate.
  p.Video_VideoBitrate = kNoBitrate;
  p.Video_AudioBitrate = kNoBitrate;
  // A start of 0 is what ConfirmOptions writes when no cut is chosen; BuildInputOptions scales it
  // to microseconds.
  p.Video_TimeStart = 0;
  return p;
}

// Only a last extension of .dat, in any case, sets the mpeg format. ".dat.mp4" shows that only the
// final extension is examined, and every other name leaves FileFormat empty.
TEST(InputRecordTest, DatFilesAreReadAsMpegProgramStreams) {
  const TConversionProfile p = Confirmed();
  EXPECT_EQ(BuildInputOptions("/v/clip.DAT", p).FileFormat, "mpeg");
  EXPECT_EQ(BuildInputOptions("/v/clip.dat", p).FileFormat, "mpeg");
  EXPECT_EQ(BuildInputOptions("/v/clip.mpg", p).FileFormat, "");
  EXPECT_EQ(BuildInputOptions("/v/clip.dat.mp4", p).FileFormat, "");
  const TInputOptions in = BuildInputOptions("/v/clip.mpg", p);
  EXPECT_EQ(in.FileName, "/v/clip.mpg");
  EXPECT_EQ(in.TimeStart, 0);
  TConversionProfile late = p;
  late.Video_TimeStart = 1500;
  EXPECT_EQ(BuildInputOptions("/v/a.avi", late).TimeStart, 1500000);  // ms -> µs
}

// A group add with every field set away from its default, so a dropped mapping shows as a
// mismatch. Texts become numbers ("1" → 1, "22050" → 22050) and "dvd"/"PAL" become the ttDVD/ntPAL
// enum values.
TEST(OutputRecordTest, EveryProfileFieldReachesItsRecordField) {
  TConversionProfile p = Confirmed();
  p.Video_AudioChannels = "1";
  p.Video_AudioSampleRate = "22050";
  p.Video_FrameSize = "320*240";
  p.Video_FrameRate = "15.00";
  p.Video_TargetType = "dvd";
  p.Video_NormType = "PAL";
  p.Video_AudioVolume = "512";
  p.Video_DisableVideo = true;
  p.Video_FrameAspectRatio = "16:9";
  p.Video_VideoBitrate = 768000;
  p.Video_AudioBitrate = 96000;
  p.Video_FileFormat = "asf";
  p.Video_VideoFilters = "hflip";
  p.Video_VideoCodec = "wmv2";
  p.Video_AudioCodec = "wmav2";
  p.Video_VideoTag = "WMV2";
  const TOutputOptions o = BuildOutputOptions("/out/x.wmv", p, TAddKind::Group);
  EXPECT_EQ(o.FileName, "/out/x.wmv");
  EXPECT_EQ(o.AudioChannels, 1);
  EXPECT_EQ(o.AudioSampleRate, 22050);
  EXPECT_EQ(o.FrameSize, "320*240");
  EXPECT_EQ(o.FrameRate, "15.00");
  EXPECT_EQ(o.TargetType, ttDVD);
  EXPECT_EQ(o.NormType, ntPAL);
  EXPECT_EQ(o.TimeStart, NOPTS);  // only a single-file add starts at 0
  EXPECT_EQ(o.TimeLength, NOPTS);
  EXPECT_EQ(o.AudioVolume, 512);
  EXPECT_TRUE(o.DisableVideo);
  EXPECT_EQ(o.FrameAspectRatio, "16:9");
  EXPECT_EQ(o.VideoBitrate, 768000);
  EXPECT_EQ(o.AudioBitrate, 96000);
  EXPECT_EQ(o.FileFormat, "asf");
  EXPECT_EQ(o.VideoFilters, "hflip");
  EXPECT_EQ(o.VideoCodec, "wmv2");
  EXPECT_EQ(o.VideoTag, "WMV2");
  EXPECT_EQ(o.AudioCodec, "wmav2");
  // No preset is written for wmv2; in these tests only the older libx264 case gets one.
  EXPECT_EQ(o.VideoPreset, "");
  EXPECT_EQ(BuildOutputOptions("/out/x.mp4", p, TAddKind::OneFile).TimeStart, 0);
}

// "AUTO" texts, a -2000 audio bitrate and the kNoBitrate video bitrate all count as no choice, so
// the record keeps what InitOutputOptions sets. An AUTO codec becomes an empty codec name.
TEST(OutputRecordTest, NeutralProfileValuesLeaveTheDefaults) {
  TConversionProfile p = Confirmed();
  p.Video_AudioSampleRate = "AUTO";
  p.Video_AudioCodec = "AUTO";
  p.Video_AudioBitrate = -2000;
  TOutputOptions defaults;
  InitOutputOptions(defaults);
  const TOutputOptions o = BuildOutputOptions("/out/x.mp4", p, TAddKind::Group);
  EXPECT_EQ(o.AudioChannels, defaults.AudioChannels);
  EXPECT_EQ(o.AudioSampleRate, defaults.AudioSampleRate);
  EXPECT_EQ(o.AudioCodec, "");
  EXPECT_EQ(o.AudioBitrate, defaults.AudioBitrate);
  EXPECT_EQ(o.VideoBitrate, defaults.VideoBitrate);
  EXPECT_EQ(o.AudioVolume, defaults.AudioVolume);
  EXPECT_EQ(o.TargetType, ttIgnore);
  EXPECT_EQ(o.NormType, ntAuto);
  EXPECT_EQ(o.FrameSize, "");
  EXPECT_EQ(o.SubtitleLanguage, defaults.SubtitleLanguage);
  // The two mappings are independent: "cd" has no target value and falls to ttIgnore, while "NTSC"
  // still maps to ntNTSC.
  p.Video_TargetType = "cd";
  p.Video_NormType = "NTSC";
  const TOutputOptions other = BuildOutputOptions("/out/x.mpg", p, TAddKind::Group);
  EXPECT_EQ(other.TargetType, ttIgnore);
  EXPECT_EQ(other.NormType, ntNTSC);
}

// Traced from the cases: with mpeg4, XVID and DX50 survive in .avi but are dropped in .mp4, and
// FMP4 is dropped even in .avi. libxvid keeps XVID in .mp4, so the drop applies to mpeg4 alone,
// and only libx264 gets the preset libx264-default.
TEST(OutputRecordTest, VideoCodecRulesForTagsAndPresets) {
  struct Case {
    std::string codec, tag, ext;
    std::string expectedTag, expectedPreset;
  } cases[] = {
      {"mpeg4", "XVID", ".avi", "XVID", ""},   {"mpeg4", "XVID", ".mp4", "", ""},
      {"mpeg4", "DX50", ".avi", "DX50", ""},   {"mpeg4", "DX50", ".mp4", "", ""},
      {"mpeg4", "FMP4", ".avi", "", ""},       {"libx264", "", ".mp4", "", "libx264-default"},
      {"libxvid", "XVID", ".mp4", "XVID", ""},
  };
  for (const Case &c : cases) {
    TConversionProfile p = Confirmed();
    p.Video_VideoCodec = c.codec;
    p.Video_VideoTag = c.tag;
    p.Video_FileExt = c.ext;
    // The output name carries the same extension as Video_FileExt, so both agree in every case.
    const TOutputOptions o = BuildOutputOptions("/out/x" + c.ext, p, TAddKind::OneFile);
    EXPECT_EQ(o.VideoCodec, c.codec);
    // The streamed codec, tag and extension label whichever case fails.
    EXPECT_EQ(o.VideoTag, c.expectedTag) << c.codec << " " << c.tag << " " << c.ext;
    EXPECT_EQ(o.VideoPreset, c.expectedPreset) << c.codec;
  }
}

}  // namespace

namespace {

// The /out folder serves both the row, which composes the output name, and the confirmation.
TConversionProfile ConfirmedPreset(int APreset, const char *ASource = "/v/film.mkv") {
  TConversionProfile p;
  p.Reset();
  p.VideoSelectType = APreset;
  p.AFileName = ASource;
  TOptionSelectors s;
  ClearOptionSelectors(s, p);
  // ApplyPresetRow returns false for an id with no row, which would leave the profile
  // unconfigured.
  EXPECT_TRUE(ApplyPresetRow(s, p, "/out"));
  ConfirmOptions(p, ChosenOptions(s), "/out");
  return p;
}

}  // namespace

// A modern row's encoder gets its own settings (quality, speed, profile) and the MP4 its
// index in front, not the engine's old x264 preset; a cut part becomes the length.
TEST(OutputRecordTest, ModernRowsCarryTheEncodersOwnSettings) {
  // 3100 is the first modern row: libx264 into MP4.
  TConversionProfile p = ConfirmedPreset(3100);
  // A cut length of 10.500 s reaches TimeLength as 10500000 µs.
  p.StartTime_TimeLength = "00:00:10.500";
  const TOutputOptions o = BuildOutputOptions("/out/film.mp4", p, TAddKind::OneFile);
  EXPECT_EQ(o.VideoCodec, "libx264");
  EXPECT_EQ(o.VideoPreset, "");
  // ExtOptions holds one key=value per line, each ending in \n, with crf alongside vb=0. Unlike
  // the older libx264 case above, VideoPreset stays empty because the encoder's settings travel
  // here.
  EXPECT_EQ(o.ExtOptions,
            "crf=23\nvb=0\npreset=medium\nprofile=high\n"
            "movflags=+faststart\n");
  EXPECT_EQ(o.TimeLength, 10500000);
  // The row's size rule reaches the record as a scale filter rather than as FrameSize.
  EXPECT_NE(o.VideoFilters.find("scale="), std::string::npos);

  // 3102 is the HEVC row: tag hvc1, crf 28 and profile main.
  const TOutputOptions hevc =
      BuildOutputOptions("/out/film.mp4", ConfirmedPreset(3102), TAddKind::OneFile);
  EXPECT_EQ(hevc.VideoTag, "hvc1");
  EXPECT_NE(hevc.ExtOptions.find("crf=28\n"), std::string::npos);
  EXPECT_NE(hevc.ExtOptions.find("profile=main\n"), std::string::npos);
  const TOutputOptions vp9 =
      BuildOutputOptions("/out/film.webm", ConfirmedPreset(3104), TAddKind::OneFile);
  // 3104 writes .webm with VP9 keys (deadline, cpu-used, row-mt), no profile line and no fast
  // start, and its sample rate comes out as 48000.
  EXPECT_EQ(vp9.ExtOptions, "crf=31\nvb=0\ndeadline=good\ncpu-used=2\nrow-mt=1\n");
  EXPECT_EQ(vp9.AudioSampleRate, 48000);
}

// Taking the sound out picks the file type from the sound's codec; copying into MP4
// encodes what MP4 cannot hold. The decisions themselves: StreamCopy.h.
TEST(OutputRecordTest, CopyingRowsDecidePerSource) {
  // 3110 extracts the sound. ProfileForSource takes the source's codecs (video, audio, then an
  // empty third field) and chooses the output name from the audio codec.
  const TConversionProfile extract = ConfirmedPreset(3110, "/v/song.mkv");
  const std::pair<const char *, const char *> fits[] = {
      {"aac", "/out/song.m4a"}, {"mp3", "/out/song.mp3"},   {"opus", "/out/song.ogg"},
      {"flac", "/out/song.flac"}, {"ac3", "/out/song.ac3"}, {"pcm_s16le", "/out/song.m4a"}};
  // pcm_s16le is the only codec here that is not copied. It is encoded to aac in an .m4a and
  // returns a non-empty note, while each copied codec leaves the note empty.
  for (const auto &[codec, name] : fits) {
    std::string note;
    const TConversionProfile p = ProfileForSource(extract, {"h264", codec, ""}, &note);
    EXPECT_EQ(p.Video_OutPutFileName, name) << codec;
    EXPECT_TRUE(p.Video_DisableVideo);
    const bool copied = std::string(codec) != "pcm_s16le";
    EXPECT_EQ(p.Video_AudioCodec, copied ? "copy" : "aac") << codec;
    EXPECT_EQ(note.empty(), copied) << codec;
    const TOutputOptions o = BuildOutputOptions(p.Video_OutPutFileName, p, TAddKind::OneFile);
    EXPECT_EQ(o.AudioCodec, copied ? "copy" : "aac");
    // Copy records keep the default AudioBitrate of -1; the aac encode gets 192000.
    EXPECT_EQ(o.AudioBitrate, copied ? -1 : 192000) << codec;
  }
  // An encoding row comes back as it was.
  const TConversionProfile plain = ConfirmedPreset(3100);
  // An encoding row is returned unchanged even for a wmv3 source, and the note argument can be
  // left out.
  EXPECT_EQ(ProfileForSource(plain, {"wmv3", "wmav2", ""}).Video_VideoCodec, "libx264");
}
