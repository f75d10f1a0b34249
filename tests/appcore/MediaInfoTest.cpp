/*
 * Tests how the media information dialog gets its texts. CutInfoPieces slices the probe's
 * information text into a video piece, an audio piece, and the size, time and bit-rate values.
 * MediaInfoLabels turns the gathered fields into label texts, with ChannelText and FrameRateText
 * as helpers. GatherMediaInfo runs a TAVProbe on fixture files. The cutting and label tests use
 * hand-built texts in the probe's layout, while the gathering tests first load the FFmpeg
 * libraries.
 */
#include <gtest/gtest.h>

#include <string>

#include "AVProbe.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "MediaFixtures.h"
#include "MediaInfo.h"

namespace {

using qvtest::TFixture;

// Name labels the instantiation; the five strings are the expected T_FileInfo_V, T_FileInfo_A,
// T_FileSize, T_FileTime and T_FileBit.
struct TCutCase {
  const char *Name;
  std::string Text;
  std::string Video, Audio, Size, Time, Bit;
};

// Header lines in the probe's layout: the cut values keep the space after the colon, and the
// duration 00:01:23.456 is expected as " 00:01:23", without its fraction.
const std::string kHead =
    "File Name: /m/a.mp4\r\nFormat Name: mov,mp4\r\nFormat Long Name: QuickTime / MOV\r\n"
    "File Size: 1.50 MB\r\nDuration: 00:01:23.456\r\nStartTime: 0.000000\r\n"
    "Bit Rate: 1234 kb/s\r\n";
// A stream's piece runs from its codec kind up to just before ", StartTime:", as kVideoPiece
// shows.
const std::string kVideoLine =
    "Stream #0(und), 1/12800: Video: mpeg4, yuv420p, 160x120, 25 fps, StartTime: 0.000000, "
    "Duration: 00:01:23.400\r\n";
const std::string kAudioLine =
    "Stream #1(und), 1/44100: Audio: aac (LC), 44100 Hz, stereo, fltp, StartTime: 0.000000, "
    "Duration: 00:01:23.456\r\n";

// Erases only the '\r' of each "\r\n", so "a\r\nb" becomes "a\nb"; each search starts again from
// the front.
std::string Lf(std::string s) {
  for (size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 1);
  return s;
}

std::string UpToFirstStartTime(const std::string &AText) {
  // The +1 keeps the comma, so a text with "25 fps, StartTime:" yields one ending in "25 fps,".
  // Without a match, npos + 1 wraps to 0 and the result is empty.
  return AText.substr(0, AText.find(", StartTime:") + 1);
}

// This text has no container start time and puts tags before the stream, so its first ",
// StartTime:" is in the video line, and the expected audio piece is everything up to that comma.
const std::string kNotApplicable =
    "File Name: x\r\nFile Size: 1024 Byte\r\nDuration: N/A\r\nBit Rate: N/A\r\n"
    "Metadata:\r\n  title           : t\r\n" +
    kVideoLine;

class CutPieces : public ::testing::TestWithParam<TCutCase> {};

TEST_P(CutPieces, PiecesOfTheInformationText) {
  const TCutCase &c = GetParam();
  // Lines ended by a bare line feed read the same as lines ended by "\r\n".
  for (const std::string &text : {c.Text, Lf(c.Text)}) {
    // Each round starts from fresh fields, so a value left by the "\r\n" round cannot make the
    // bare line-feed round pass.
    TMediaInfoFields f;
    CutInfoPieces(text, f);
    EXPECT_EQ(f.T_FileInfo_V, c.Video);
    EXPECT_EQ(f.T_FileInfo_A, c.Audio);
    EXPECT_EQ(f.T_FileSize, c.Size);
    EXPECT_EQ(f.T_FileTime, c.Time);
    EXPECT_EQ(f.T_FileBit, c.Bit);
  }
}

const std::string kVideoPiece = "Video: mpeg4, yuv420p, 160x120, 25 fps";
const std::string kAudioPiece = "Audio: aac (LC), 44100 Hz, stereo, fltp";

// The lambda names each instantiation after its case, so a failure reports, for example,
// "AudioFirst".
INSTANTIATE_TEST_SUITE_P(
    Texts, CutPieces,
    ::testing::Values(
        TCutCase{"VideoThenAudio", kHead + kVideoLine + kAudioLine, kVideoPiece, kAudioPiece,
                 " 1.50 MB", " 00:01:23", " 1234 kb/s"},
        // The video piece is found after the audio stream's start time.
        TCutCase{"AudioFirst", kHead + kAudioLine + kVideoLine, kVideoPiece, kAudioPiece,
                 " 1.50 MB", " 00:01:23", " 1234 kb/s"},
        // Without video the piece is the text's first characters, up to the comma of the
        // first start time (the dialog then shows "无").
        TCutCase{"AudioOnly", kHead + kAudioLine, UpToFirstStartTime(kHead + kAudioLine),
                 kAudioPiece, " 1.50 MB", " 00:01:23", " 1234 kb/s"},
        // A stream after the first start time without one of its own has no piece.
        TCutCase{"NoOwnStartTime",
                 kHead + kAudioLine + "Stream #1, 1/25: Video: mpeg4, 25 fps, Duration: N/A\r\n",
                 "", kAudioPiece, " 1.50 MB", " 00:01:23", " 1234 kb/s"},
        // Unknown duration and bit rate, a bit rate of five digits, tags before the
        // streams, no container start time: each piece is the rest of its own line.
        TCutCase{"NotApplicableAndLongValues", kNotApplicable, kVideoPiece,
                 UpToFirstStartTime(kNotApplicable), " 1024 Byte", " N/A", " N/A"},
        TCutCase{"FiveDigitBitRate",
                 "File Size: 2.00 GB\r\nDuration: 01:02:03.004\r\nBit Rate: 12345 kb/s\r\n", "", "",
                 " 2.00 GB", " 01:02:03", " 12345 kb/s"},
        TCutCase{"Empty", "", "", "", "", "", ""}),
    [](const ::testing::TestParamInfo<TCutCase> &AInfo) { return std::string(AInfo.param.Name); });

TEST(MediaInfoLabels, LabelTextsFromTheFields) {
  TMediaInfoFields f;
  // Only the part after the last '/' is kept, so the non-ASCII folder drops out, and 22 spaces
  // follow the name.
  f.T_FileName = "/home/u/电影/clip.v2.mkv";
  // A video piece that starts with "File Name" is what the cut leaves when there is no video
  // stream, and it makes every video label show "无".
  f.T_FileInfo_V = "File Name: /home/u/clip.mp3";
  f.T_FileInfo_A = "Audio: mp3, 44100 Hz";
  f.T_Video_Width = "-1";
  f.T_Video_Height = "-1";
  f.T_Video_FrameRate_num = "1.00";
  f.T_Video_BitRate = "0";
  f.T_Audio_SampleRate = "44100";
  f.T_Audio_BitRate = "128";
  f.T_Audio_Channels = "1";
  f.T_FileSize = " 1.50 MB";
  TMediaInfoLabels l = MediaInfoLabels(f);
  EXPECT_EQ(l.FileName, "clip.v2.mkv" + std::string(22, ' '));
  // " 1.50 MB" loses the space before MB, while " 1024 Byte" below is kept as it stands.
  EXPECT_EQ(l.FileSize, " 1.50MB");  // as the list writes sizes
  // The extension starts at the last dot, so ".mkv" is kept rather than ".v2.mkv"; "noext" gives
  // an empty one.
  EXPECT_EQ(l.Extension, ".mkv");
  // No video stream: "无" rather than the probe's -1 values.
  EXPECT_EQ(l.Resolution, "无");
  EXPECT_EQ(l.FrameRate, "无");
  EXPECT_EQ(l.VideoBitRate, "无");
  EXPECT_EQ(l.VideoStream, "无");
  EXPECT_EQ(l.SampleRate, "44100");
  // Bit rates get two spaces before "kbps".
  EXPECT_EQ(l.AudioBitRate, "128  kbps");
  EXPECT_EQ(l.Channels, "单声道");

  f.T_FileName = "noext";
  f.T_FileInfo_V = "Video: h264";
  f.T_Video_Width = "640";
  f.T_Video_Height = "360";
  f.T_Video_FrameRate_num = "25.00";
  // Here the audio piece starts with "File Name", so every audio label shows "无".
  f.T_FileInfo_A = "File Name: noext";
  f.T_Audio_SampleRate = "-1";
  f.T_Audio_Channels = "-1";
  f.T_Audio_BitRate = "0";
  f.T_FileSize = " 1024 Byte";
  l = MediaInfoLabels(f);
  EXPECT_EQ(l.FileSize, " 1024 Byte");
  EXPECT_EQ(l.Extension, "");
  EXPECT_EQ(l.Resolution, "640*360");
  EXPECT_EQ(l.FrameRate, "25.00");
  // With a video stream present, a bit rate of 0 still shows as "0  kbps" instead of "无".
  EXPECT_EQ(l.VideoBitRate, "0  kbps");
  EXPECT_EQ(l.VideoStream, "Video: h264");
  // No audio stream.
  EXPECT_EQ(l.SampleRate, "无");
  EXPECT_EQ(l.Channels, "无");
  EXPECT_EQ(l.AudioBitRate, "无");
  EXPECT_EQ(l.AudioStream, "无");
}

TEST(MediaInfoLabels, EveryChannelCountHasAText) {
  // Counts 1, 2, 6 and 8 have their own texts, the one for 2 ending in two spaces. Any other
  // positive count is written as the number followed by "声道". Zero, -1 and an empty string all
  // give "无".
  const std::pair<const char *, const char *> cases[] = {
      {"1", "单声道"}, {"2", "立体声  "}, {"6", "5.1声道"}, {"8", "7.1声道"},
      {"4", "4声道"},  {"0", "无"},       {"-1", "无"},     {"", "无"},
  };
  for (const auto &[count, text] : cases) EXPECT_EQ(ChannelText(count), text) << count;
}

TEST(MediaInfoLabels, FrameRateTwoDecimals) {
  // Numerator over denominator with two decimals: 30000/1001 is 29.970…, so "29.97". Since -1/-1
  // is 1 it gives "1.00", and a zero denominator gives "0.00" instead of dividing.
  EXPECT_EQ(FrameRateText(25, 1), "25.00");
  EXPECT_EQ(FrameRateText(30000, 1001), "29.97");
  EXPECT_EQ(FrameRateText(-1, -1), "1.00");
  EXPECT_EQ(FrameRateText(25, 0), "0.00");
}

class GatherMediaInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before each test, and gtest builds a new fixture for each test, so every test gets a
    // fresh Probe and fails with the loader's message if the libraries do not load.
    ASSERT_TRUE(FFLoader().Load(kQueueLibraries)) << FFLoader().LastErrMsg();
  }
  TAVProbe Probe;
};

TEST_F(GatherMediaInfoTest, AudioOnlyFileHasTheProbesEmptyVideoValues) {
  const std::string file = qvtest::Fixture(TFixture::AudioOnly);
  const TMediaInfoFields f = GatherMediaInfo(Probe, file);
  EXPECT_EQ(f.T_FileName, file);
  EXPECT_EQ(f.T_FormatName, "mp3");
  // The fields are gathered with the same probe, whose information text is still readable
  // afterwards and must match T_FileInfoText.
  EXPECT_EQ(f.T_FileInfoText, Probe.FileInfoText());
  // For an mp3 the video fields hold the probe's empty values: -1 by -1, frame rate 1.00 and bit
  // rate 0.
  EXPECT_EQ(f.T_Video_Width + "*" + f.T_Video_Height, "-1*-1");
  EXPECT_EQ(f.T_Video_FrameRate_num, "1.00");
  EXPECT_EQ(f.T_Video_BitRate, "0");
  // As in the AudioOnly cut case, the video piece is the start of the text, and the audio piece
  // stops before its StartTime.
  EXPECT_EQ(f.T_FileInfo_V.substr(0, 9), "File Name");
  EXPECT_EQ(f.T_FileInfo_A.rfind("Audio: mp3", 0), 0u) << f.T_FileInfo_A;
  EXPECT_EQ(f.T_FileInfo_A.find("StartTime"), std::string::npos);
  EXPECT_EQ(f.T_Audio_SampleRate, "44100");
  EXPECT_EQ(f.T_Audio_Channels, "2");
  EXPECT_EQ(f.T_FileTime, " 00:00:02");
  EXPECT_EQ(f.T_FileBit.rfind(" ", 0), 0u);
  EXPECT_NE(f.T_FileBit.find(" kb/s"), std::string::npos) << f.T_FileBit;
}

TEST_F(GatherMediaInfoTest, AudioFirstFileFindsTheVideoAfterTheAudioStream) {
  const TMediaInfoFields f = GatherMediaInfo(Probe, qvtest::Fixture(TFixture::AudioFirst));
  // The video piece is found after the audio stream's line and still ends before its own
  // StartTime.
  EXPECT_EQ(f.T_FileInfo_V.rfind("Video: mpeg4", 0), 0u) << f.T_FileInfo_V;
  EXPECT_NE(f.T_FileInfo_V.find("160x120"), std::string::npos);
  EXPECT_EQ(f.T_FileInfo_V.find("StartTime"), std::string::npos);
  EXPECT_EQ(f.T_FileInfo_A.rfind("Audio: aac", 0), 0u) << f.T_FileInfo_A;
  EXPECT_EQ(f.T_Video_Width + "*" + f.T_Video_Height, "160*120");
  EXPECT_EQ(f.T_Video_FrameRate_num, "25.00");
  EXPECT_EQ(f.T_Audio_Channels, "2");
}

TEST_F(GatherMediaInfoTest, UnreadableFileGivesEmptyTexts) {
  // A zero-length fixture gives empty name and text, while the numeric fields keep -1 and 1.00, as
  // for a missing stream.
  const TMediaInfoFields f = GatherMediaInfo(Probe, qvtest::Fixture(TFixture::ZeroLength));
  EXPECT_EQ(f.T_FileName, "");
  EXPECT_EQ(f.T_FileInfoText, "");
  EXPECT_EQ(f.T_Audio_SampleRate, "-1");
  EXPECT_EQ(f.T_Video_FrameRate_num, "1.00");
}

}  // namespace
