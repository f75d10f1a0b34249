// Streams that already are what a preset writes are copied, not encoded: the copied film
// decodes to the very pictures of its source; one thing that does not fit (the bit rate,
// the size, the profile, the channels...) makes that stream encoded.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "FFmpegLoader/AVPtr.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "MediaFixtures.h"
#include "PresetConvert.h"
#include "QueuedConversion.h"
#include "StreamCopy.h"
#include "TempDir.h"

namespace {

// A film as a phone or a web download has it: H.264 High 640x360 at 25 fps and AAC
// stereo at 48 kHz, both well below the bit rates of the H.264 MP4 preset (2803:
// 1500 kbit/s, 128 kbit/s, 48 kHz, stereo).
qvtest::TClipParams FittingFilm(int64_t AVideoBitRate) {
  // AVideoBitRate is in bits per second: the copy test passes 600000, well under the 1500000 that
  // the rule test below uses as the preset's video bit rate.
  qvtest::TClipParams p;
  p.VideoCodec = "libx264";
  p.Width = 640;
  p.Height = 360;
  p.DurationSec = 3.0;
  p.VideoBitRate = AVideoBitRate;
  // The fields are codec, sample rate, channel count and bit rate. At 96000 bits/s the sound stays
  // under the preset's 128000, so it fits unless a test raises it.
  p.Audio = {qvtest::TAudioTrack{"aac", 48000, 2, 96000}};
  return p;
}

// One FNV-1a hash per decoded picture of the first film stream, in order.
std::vector<uint64_t> PictureHashes(const std::string &APath) {
  std::vector<uint64_t> hashes;
  AVFormatContext *raw = nullptr;
  // If opening, probing or finding a video stream fails, the function returns the list as it
  // stands, which is still empty.
  if (ff::format.avformat_open_input(&raw, APath.c_str(), nullptr, nullptr) < 0) return hashes;
  // ic takes ownership of raw here, so the input is closed on every return below.
  ff::FormatInputPtr ic(raw);
  if (ff::format.avformat_find_stream_info(ic.get(), nullptr) < 0) return hashes;
  const int index = ff::format.av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return hashes;
  const AVCodec *dec = ff::codec.avcodec_find_decoder(ic->streams[index]->codecpar->codec_id);
  ff::CodecContextPtr ctx(ff::codec.avcodec_alloc_context3(dec));
  ff::codec.avcodec_parameters_to_context(ctx.get(), ic->streams[index]->codecpar);
  ctx->thread_count = 1;
  if (ff::codec.avcodec_open2(ctx.get(), dec, nullptr) < 0) return hashes;
  ff::FramePtr frame(ff::util.av_frame_alloc());
  ff::PacketPtr pkt(ff::codec.av_packet_alloc());
  // Takes every picture the decoder has ready. It runs after each packet and once more after the
  // flush, so the hashes follow the order in which the decoder hands out pictures.
  auto drain = [&] {
    while (ff::codec.avcodec_receive_frame(ctx.get(), frame.get()) >= 0) {
      // This is the 64-bit FNV-1a offset basis. Each byte is XORed in and then multiplied by the
      // 64-bit FNV prime.
      uint64_t h = 1469598103934665603ull;
      // At most three planes are read, stopping at the first empty one. Chroma planes are taken as
      // half width and half height rounded up, the 4:2:0 layout: 640x360 gives 320x180, and a
      // width of 641 gives 321.
      for (int plane = 0; plane < 3 && frame->data[plane]; ++plane) {
        const int rows = plane == 0 ? frame->height : (frame->height + 1) / 2;
        const int cols = plane == 0 ? frame->width : (frame->width + 1) / 2;
        for (int y = 0; y < rows; ++y)
          for (int x = 0; x < cols; ++x)
            h = (h ^ frame->data[plane][y * frame->linesize[plane] + x]) * 1099511628211ull;
      }
      hashes.push_back(h);
    }
  };
  // Packets of other streams are not sent to the decoder, but each one is unreferenced before the
  // next read.
  while (ff::format.av_read_frame(ic.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == index) ff::codec.avcodec_send_packet(ctx.get(), pkt.get());
    ff::codec.av_packet_unref(pkt.get());
    // Draining after every packet keeps room in the decoder's output, so the next send is not
    // refused.
    drain();
  }
  // The null packet starts draining, so pictures still held back for reordering come out in the
  // last drain.
  ff::codec.avcodec_send_packet(ctx.get(), nullptr);
  drain();
  return hashes;
}

TEST(StreamCopy, AFittingFilmIsCopiedPictureForPicture) {
  if (!qvtest::HasEncoder("libx264")) GTEST_SKIP() << "no libx264";
  const std::string source = qvtest::MakeClip(FittingFilm(600000));
  TTempDir dir;
  // 2803 is the H.264 MP4 preset described above FittingFilm.
  const qvtest::TQueuedRun run = qvtest::ConvertQueued(source, 2803, true, true, dir.Path());
  ASSERT_TRUE(run.Finished) << run.Error;
  const std::vector<uint64_t> in = PictureHashes(source), out = PictureHashes(run.Output);
  // 75 is 3 s at 25 fps. This check also keeps two empty lists from passing the comparison below.
  ASSERT_EQ(in.size(), 75u);
  // The same hashes in the same order mean every picture came through unchanged, so any
  // re-encoding that alters a single pixel fails here.
  EXPECT_EQ(out, in);
}

// Sound above the preset's bit rate is encoded at the preset's; the film beside it, which
// fits, is still copied.
TEST(StreamCopy, SoundAboveThePresetsBitRateIsEncoded) {
  if (!qvtest::HasEncoder("libx264")) GTEST_SKIP() << "no libx264";
  qvtest::TClipParams p = FittingFilm(600000);
  // 256000 bits/s is twice the preset's 128000, so the sound no longer fits.
  p.Audio[0].BitRate = 256000;
  const std::string source = qvtest::MakeClip(p);
  // Checks that the clip maker really wrote the higher rate; otherwise the test could pass without
  // the sound ever being encoded.
  ASSERT_GT(ReadSourceStreams(source).AudioBitRate, 128000);
  TTempDir dir;
  const qvtest::TQueuedRun run = qvtest::ConvertQueued(source, 2803, true, true, dir.Path());
  ASSERT_TRUE(run.Finished) << run.Error;
  const TSourceStreams out = ReadSourceStreams(run.Output);
  EXPECT_GT(out.AudioBitRate, 0);
  // The measured rate may sit somewhat above the asked 128000; 140000 allows 12000 bits/s of
  // margin.
  EXPECT_LE(out.AudioBitRate, 140000);
  // Equal picture hashes show that the video was still copied while the sound beside it was
  // encoded.
  EXPECT_EQ(PictureHashes(run.Output), PictureHashes(source));
}

// The rules, one difference from a fitting stream at a time.
TEST(StreamCopy, EachDifferenceMakesThatStreamEncoded) {
  (void)qvtest::HasEncoder("aac");  // loads the libraries
  // fit describes a source that matches every output option set below. Each case changes one thing
  // from copies of fit and out.
  TSourceStreams fit;
  fit.HasVideo = fit.HasAudio = true;
  fit.VideoDecodes = fit.AudioDecodes = true;
  fit.VideoCodec = AV_CODEC_ID_H264;
  fit.VideoProfile = FF_PROFILE_H264_HIGH;
  fit.PixFmt = AV_PIX_FMT_YUV420P;
  fit.Width = 640;
  fit.Height = 360;
  fit.FrameRate = 25;
  fit.VideoBitRate = 800000;
  fit.AudioCodec = AV_CODEC_ID_AAC;
  fit.AudioProfile = FF_PROFILE_AAC_LOW;
  fit.SampleRate = 48000;
  fit.Channels = 2;
  fit.AudioBitRate = 96000;
  TOutputOptions out;
  // Defaults come first; the fields set after this are the preset values the rules compare
  // against.
  InitOutputOptions(out);
  // The file name's extension is compared as well: the FLV and MKV cases change only this.
  out.FileName = "/tmp/out.mp4";
  out.VideoCodec = "libx264";
  out.AudioCodec = "aac";
  out.VideoBitrate = 1500000;
  out.AudioBitrate = 128000;
  out.AudioSampleRate = 48000;
  out.AudioChannels = 2;

  struct TCase {
    const char *What;
    std::function<void(TSourceStreams &, TOutputOptions &)> Change;
    bool Video, Audio;  // copied after the change
  };
  // Some outcomes read from the table: an 800*600 size encodes only the video; a start time
  // encodes both streams; a turned source asked for 360x640 is still copied, since the size as
  // shown matches; an unknown (-1) video bit rate counts as not fitting.
  const std::vector<TCase> cases = {
      {"nothing", [](TSourceStreams &, TOutputOptions &) {}, true, true},
      {"size kept", [](TSourceStreams &, TOutputOptions &o) { o.FrameSize.clear(); }, true, true},
      {"same size asked", [](TSourceStreams &, TOutputOptions &o) { o.FrameSize = "640x360"; }, true, true},
      {"other size", [](TSourceStreams &, TOutputOptions &o) { o.FrameSize = "800*600"; }, false, true},
      {"portrait shown", [](TSourceStreams &s, TOutputOptions &o) { s.Turned = true; o.FrameSize = "360x640"; }, true, true},
      {"other rate", [](TSourceStreams &, TOutputOptions &o) { o.FrameRate = "29.97"; }, false, true},
      {"video above bit rate", [](TSourceStreams &s, TOutputOptions &) { s.VideoBitRate = 2000000; }, false, true},
      {"video bit rate unknown", [](TSourceStreams &s, TOutputOptions &) { s.VideoBitRate = -1; }, false, true},
      {"10-bit", [](TSourceStreams &s, TOutputOptions &) { s.PixFmt = AV_PIX_FMT_YUV420P10LE; s.VideoProfile = FF_PROFILE_H264_HIGH_10; }, false, true},
      {"4:2:2", [](TSourceStreams &s, TOutputOptions &) { s.PixFmt = AV_PIX_FMT_YUV422P; }, false, true},
      {"other codec", [](TSourceStreams &s, TOutputOptions &) { s.VideoCodec = AV_CODEC_ID_HEVC; s.VideoProfile = FF_PROFILE_HEVC_MAIN; }, false, true},
      {"filters", [](TSourceStreams &, TOutputOptions &o) { o.VideoFilters = "hflip"; }, false, true},
      {"cut", [](TSourceStreams &, TOutputOptions &o) { o.TimeStart = 1000000; }, false, false},
      {"mono asked", [](TSourceStreams &, TOutputOptions &o) { o.AudioChannels = 1; }, true, false},
      {"44.1 kHz asked", [](TSourceStreams &, TOutputOptions &o) { o.AudioSampleRate = 44100; }, true, false},
      {"sound above bit rate", [](TSourceStreams &s, TOutputOptions &) { s.AudioBitRate = 192000; }, true, false},
      {"volume", [](TSourceStreams &, TOutputOptions &o) { o.AudioVolume = 512; }, true, false},
      {"MP3 sound", [](TSourceStreams &s, TOutputOptions &) { s.AudioCodec = AV_CODEC_ID_MP3; s.AudioProfile = -99; }, true, false},
      {"AAC Main", [](TSourceStreams &s, TOutputOptions &) { s.AudioProfile = FF_PROFILE_AAC_MAIN; }, true, false},
      {"into FLV", [](TSourceStreams &, TOutputOptions &o) { o.FileName = "/tmp/out.flv"; }, true, true},
      {"turned, into MKV", [](TSourceStreams &s, TOutputOptions &o) { s.Turned = true; o.FileName = "/tmp/out.mkv"; o.FrameSize.clear(); }, false, true},
      {"varying rate", [](TSourceStreams &s, TOutputOptions &) { s.ConstantRate = false; }, false, true},
      {"first pictures do not decode", [](TSourceStreams &s, TOutputOptions &) { s.VideoDecodes = false; }, false, true},
      {"first sound does not decode", [](TSourceStreams &s, TOutputOptions &) { s.AudioDecodes = false; }, true, false},
      {"bare ADTS sound", [](TSourceStreams &s, TOutputOptions &) { s.BareAudio = true; }, true, false},
  };
  // Every case starts from fresh copies, so the changes of earlier cases never add up.
  for (const TCase &c : cases) {
    TSourceStreams s = fit;
    TOutputOptions o = out;
    c.Change(s, o);
    const TStreamCopy copy = StreamsThatFit(s, o);
    // The What label names the case in any failure message.
    EXPECT_EQ(copy.Video, c.Video) << c.What;
    EXPECT_EQ(copy.Audio, c.Audio) << c.What;
  }
}

}  // namespace
