// Cutting a part ("开始时间", "结束时间"; --start/--end): an encoded film starts and ends
// on the very pictures asked for; a copied one starts on the key picture before the start,
// since a copy can only begin there.
#include <gtest/gtest.h>

#include <vector>

#include "FFmpegLoader/FFmpegLoader.h"
#include "MediaFixtures.h"
#include "QueuedConversion.h"
#include "TempDir.h"

namespace {

// The numbers drawn on every picture of the first video stream, in order.
std::vector<int> PictureNumbers(const std::string &APath) {
  std::vector<int> numbers;
  AVFormatContext *ic = nullptr;
  if (ff::format.avformat_open_input(&ic, APath.c_str(), nullptr, nullptr) < 0) return numbers;
  ff::format.avformat_find_stream_info(ic, nullptr);
  const int v = ff::format.av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec *codec =
      v >= 0 ? ff::codec.avcodec_find_decoder(ic->streams[v]->codecpar->codec_id) : nullptr;
  AVCodecContext *dec = codec ? ff::codec.avcodec_alloc_context3(codec) : nullptr;
  if (dec && ff::codec.avcodec_parameters_to_context(dec, ic->streams[v]->codecpar) >= 0 &&
      ff::codec.avcodec_open2(dec, codec, nullptr) >= 0) {
    AVPacket *pkt = ff::codec.av_packet_alloc();
    AVFrame *frame = ff::util.av_frame_alloc();
    SwsContext *sws = nullptr;
    std::vector<uint8_t> rgb;
    const auto take = [&]() {
      while (ff::codec.avcodec_receive_frame(dec, frame) >= 0) {
        const int w = frame->width, h = frame->height;
        sws = ff::scale.sws_getCachedContext(sws, w, h, static_cast<AVPixelFormat>(frame->format),
                                             w, h, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr,
                                             nullptr);
        rgb.assign(static_cast<size_t>(w) * h * 3, 0);
        uint8_t *planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
        int strides[4] = {w * 3, 0, 0, 0};
        ff::scale.sws_scale(sws, frame->data, frame->linesize, 0, h, planes, strides);
        numbers.push_back(qvtest::ReadFrameCounter(
            w, h, [&](int y) { return rgb.data() + static_cast<size_t>(y) * w * 3; }));
      }
    };
    while (ff::format.av_read_frame(ic, pkt) >= 0) {
      if (pkt->stream_index == v && ff::codec.avcodec_send_packet(dec, pkt) >= 0) take();
      ff::codec.av_packet_unref(pkt);
    }
    ff::codec.avcodec_send_packet(dec, nullptr);
    take();
    ff::scale.sws_freeContext(sws);
    ff::util.av_frame_free(&frame);
    ff::codec.av_packet_free(&pkt);
  }
  if (dec) ff::codec.avcodec_free_context(&dec);
  ff::format.avformat_close_input(&ic);
  return numbers;
}

TEST(CutPart, EncodedStartsAndEndsOnTheFrameCopiedStartsOnTheKeyFrameBefore) {
  ASSERT_TRUE(FFLoader().Load(kQueueLibraries)) << FFLoader().LastErrMsg();
  qvtest::TClipParams params;
  params.DurationSec = 4;
  params.Width = 160;
  params.Height = 120;
  params.FrameCounter = true;
  params.KeyFrameInterval = 12;  // key pictures 0, 12, 24, 36, 48 …
  params.Container = "matroska";
  params.Extension = "mkv";
  const std::string source = qvtest::MakeClip(params);
  ASSERT_EQ(PictureNumbers(source).size(), 100u);

  // At 25 pictures a second, 1.6 s is picture 40 and 2.6 s picture 65 (the first left out).
  struct TCase {
    int Preset;
    int First, Last;
  };
  const TCase cases[] = {
      {3100, 40, 64},  // H.264: encoded
      {3109, 36, 64},  // MKV copy: from key picture 36
  };
  TTempDir dir;
  for (const TCase &c : cases) {
    SCOPED_TRACE("preset " + std::to_string(c.Preset));
    cli::TPresetConvertArgs args;
    args.Choices.CutStart = "1.6";
    args.Choices.CutEnd = "0:02.6";
    const qvtest::TQueuedRun run =
        qvtest::ConvertQueued(source, c.Preset, false, false, dir.Path(), args.Choices);
    ASSERT_TRUE(run.Finished) << run.Error;
    const std::vector<int> numbers = PictureNumbers(run.Output);
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.front(), c.First);
    EXPECT_EQ(numbers.back(), c.Last);
    EXPECT_EQ(static_cast<int>(numbers.size()), c.Last - c.First + 1);
  }
}

}  // namespace
