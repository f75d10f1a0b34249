// Damaged files (time stamps that stand still or leap hours ahead, media data that is
// garbage, a sound track without a packet) converted through the task queue with the
// window's records for the presets of every family where the damage showed, and read
// back: what can be converted keeps the source's length in picture and sound; what
// cannot ends as failed with its reason.
#include <gtest/gtest.h>

#include "DamagedClips.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "FFmpegQueue/FFmpegQueue.h"
#include "OptionLists.h"
#include "PresetConvert.h"
#include "QueuedConversion.h"
#include "RealWorldClips.h"
#include "TempDir.h"

namespace {

using qvtest::TDamagedClip;

struct TFamily {
  const char *Name;
  int Preset;
  bool Video;
};
const TFamily kAvi{"AVI", 2000, true}, kMp4{"MP4", 2803, true}, kMkv{"MKV", 2806, true},
    kWmv{"WMV", 2810, true}, kMpg{"MPG", 2812, true}, kMp3{"MP3", 200, false},
    kM4a{"M4A", 204, false};

using TRun = qvtest::TQueuedRun;

// One source queued and run as the window does it, with the rate and size kept.
TRun Convert(const std::string &ASource, const TFamily &AFamily, const std::string &AOutDir) {
  return qvtest::ConvertQueued(ASource, AFamily.Preset, AFamily.Video, AFamily.Video, AOutDir);
}

class DamagedMatrix : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(FFLoader().Load(kQueueLibraries)) << FFLoader().LastErrMsg(); }
};

TEST_F(DamagedMatrix, BrokenStampsKeepPictureAndSoundInEveryFamily) {
  const struct {
    TDamagedClip Kind;
    std::vector<TFamily> Families;
  } matrix[] = {
      {TDamagedClip::ConstantAudioTimes, {kMp4, kMkv, kM4a, kMp3, kAvi}},
      {TDamagedClip::MpegFuturePacket, {kAvi, kMp4, kMpg, kMp3}},
      {TDamagedClip::FlvFuturePacket, {kAvi, kMp4, kWmv, kM4a}},
  };
  TTempDir dir;
  for (const auto &m : matrix) {
    // The film lasts as long as it was made; the sound as long as the undamaged clip's
    // decodes (an FLV keeps the encoder's lead-in samples, so its sound is longer).
    const double pictureSec = qvtest::DamagedClipSourceSeconds(m.Kind);
    const qvtest::TReadBack healthy = qvtest::ReadBack(qvtest::HealthyClip(m.Kind));
    ASSERT_TRUE(healthy.Opened && healthy.AudioRate > 0) << healthy.Error;
    const double soundSec = static_cast<double>(healthy.AudioSamples) / healthy.AudioRate;
    for (const TFamily &f : m.Families) {
      SCOPED_TRACE(std::string(qvtest::DamagedClipName(m.Kind)) + " -> " + f.Name);
      const TRun run = Convert(qvtest::DamagedClip(m.Kind), f, dir.Path());
      ASSERT_TRUE(run.Finished) << run.Error;
      const qvtest::TReadBack out = qvtest::ReadBack(run.Output);
      ASSERT_TRUE(out.Opened) << out.Error;
      EXPECT_EQ(out.Count("video"), f.Video ? 1 : 0);
      ASSERT_EQ(out.Count("audio"), 1);
      double frame = 0.03;
      if (const qvtest::TReadStream *v = out.First("video")) {
        EXPECT_NEAR(v->FrameRate, 25, 0.5);
        frame = 1.0 / 25;
        EXPECT_NEAR(out.VideoDurationSec, pictureSec, frame + 0.01) << "picture duration";
      }
      ASSERT_GT(out.AudioRate, 0);
      EXPECT_NEAR(static_cast<double>(out.AudioSamples) / out.AudioRate, soundSec, frame + 0.06)
          << "samples " << out.AudioSamples;
    }
  }
}

TEST_F(DamagedMatrix, NothingToConvertFailsWithItsReason) {
  const struct {
    TDamagedClip Kind;
    TFamily Family;
    const char *Reason;
  } cases[] = {
      {TDamagedClip::DamagedMp4, kM4a, "Nothing could be decoded from input stream #0.1 (Audio)"},
      {TDamagedClip::DamagedMp4, kMp3, "Nothing could be decoded from input stream #0.1 (Audio)"},
      {TDamagedClip::EmptyAudioTrack, kMp4, "No packet was read from input stream #0.1 (Audio)"},
  };
  TTempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(qvtest::DamagedClipName(c.Kind)) + " -> " + c.Family.Name);
    const TRun run = Convert(qvtest::DamagedClip(c.Kind), c.Family, dir.Path());
    EXPECT_FALSE(run.Finished);
    EXPECT_EQ(run.Error, c.Reason);
  }
}

}  // namespace
