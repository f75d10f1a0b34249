// A WMA song's cover: put into the header of a file the libraries wrote, read back by the
// libraries as the song's attached picture, with every sound packet as it was; a cover
// too large for the attribute becomes a JPEG that fits; what is not ASF is left alone.
#include <gtest/gtest.h>

#include <cstring>

#include "FFmpeg/AsfCover.h"
#include "FFmpegLoader/AVPtr.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "MediaFixtures.h"
#include "TempDir.h"

namespace {

using engine::TAsfPicture;

// A JPEG of AWidth × AHeight: grain (hard to compress) or a flat grey.
std::vector<uint8_t> Jpeg(int AWidth, int AHeight, bool AGrain) {
  const AVCodec *codec = ff::codec.avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  ff::CodecContextPtr enc(ff::codec.avcodec_alloc_context3(codec));
  enc->width = AWidth;
  enc->height = AHeight;
  enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
  enc->time_base = {1, 1};
  enc->flags |= AV_CODEC_FLAG_QSCALE;
  enc->global_quality = 2 * FF_QP2LAMBDA;
  if (ff::codec.avcodec_open2(enc.get(), codec, nullptr) < 0) return {};
  ff::FramePtr frame(ff::util.av_frame_alloc());
  frame->width = AWidth;
  frame->height = AHeight;
  frame->format = AV_PIX_FMT_YUVJ420P;
  frame->quality = enc->global_quality;
  if (ff::util.av_frame_get_buffer(frame.get(), 0) < 0) return {};
  uint32_t grain = 1;
  for (int plane = 0; plane < 3; ++plane)
    for (int y = 0; y < (plane ? AHeight / 2 : AHeight); ++y)
      for (int x = 0; x < (plane ? AWidth / 2 : AWidth); ++x) {
        grain = grain * 1664525u + 1013904223u;
        frame->data[plane][y * frame->linesize[plane] + x] =
            static_cast<uint8_t>(AGrain ? grain >> 24 : 128);
      }
  ff::PacketPtr pkt(ff::codec.av_packet_alloc());
  if (ff::codec.avcodec_send_frame(enc.get(), frame.get()) < 0 ||
      ff::codec.avcodec_receive_packet(enc.get(), pkt.get()) < 0)
    return {};
  return std::vector<uint8_t>(pkt->data, pkt->data + pkt->size);
}

struct TSong {
  std::vector<uint8_t> Cover;  // the attached picture's bytes
  AVCodecID CoverCodec = AV_CODEC_ID_NONE;
  std::vector<std::string> Sound;  // each sound packet: its time and bytes
  std::string Title;
};

TSong Read(const std::string &APath) {
  TSong song;
  AVFormatContext *raw = nullptr;
  if (ff::format.avformat_open_input(&raw, APath.c_str(), nullptr, nullptr) < 0) return song;
  ff::FormatInputPtr ic(raw);
  if (ff::format.avformat_find_stream_info(ic.get(), nullptr) < 0) return song;
  if (const AVDictionaryEntry *t = ff::util.av_dict_get(ic->metadata, "title", nullptr, 0))
    song.Title = t->value;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream *st = ic->streams[i];
    if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    song.Cover.assign(st->attached_pic.data, st->attached_pic.data + st->attached_pic.size);
    song.CoverCodec = st->codecpar->codec_id;
  }
  ff::PacketPtr pkt(ff::codec.av_packet_alloc());
  while (ff::format.av_read_frame(ic.get(), pkt.get()) >= 0) {
    if (ic->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
      song.Sound.push_back(std::to_string(pkt->pts) + ":" +
                           std::string(reinterpret_cast<const char *>(pkt->data),
                                       static_cast<size_t>(pkt->size)));
    ff::codec.av_packet_unref(pkt.get());
  }
  return song;
}

std::string WmaSong(const std::string &APath, bool ATagged) {
  qvtest::TClipParams p;
  p.Container = "asf";
  p.Extension = "wma";
  p.VideoCodec.clear();
  p.DurationSec = 3;
  p.Audio = {qvtest::Track("wmav2", 44100, 2, 128000)};
  // Tags beyond title and artist go into the extended content description, which the
  // cover joins; without them the cover comes in an object of its own.
  if (ATagged)
    p.Tags = {{"title", "夜曲"}, {"album", "十一月的萧邦"}, {"genre", "流行"}};
  else
    p.MuxerOptions = {{"fflags", "+bitexact"}};  // not even the writer's name
  qvtest::WriteClip(p, APath);
  return APath;
}

TEST(AsfCover, TheCoverIsReadBackAsTheSongsPictureAndTheSoundIsUntouched) {
  (void)qvtest::HasEncoder("wmav2");  // loads the libraries
  TTempDir dir;
  const TAsfPicture cover{Jpeg(144, 144, true), "image/jpeg"};
  ASSERT_GT(cover.Data.size(), 10000u);
  ASSERT_LE(cover.Data.size(), engine::kAsfPictureLimit);
  for (const bool tagged : {true, false}) {
    SCOPED_TRACE(tagged ? "a tagged song" : "a song without tags");
    const std::string path = WmaSong(dir / (tagged ? "tagged.wma" : "plain.wma"), tagged);
    // The extended content description object, as stored.
    const std::string content("\x40\xA4\xD0\xD2\x07\xE3\xD2\x11\x97\xF0\x00\xA0\xC9\x5E\xA8\x50", 16);
    ASSERT_EQ(ReadFileBytes(path).find(content) != std::string::npos, tagged);
    const TSong before = Read(path);
    ASSERT_GT(before.Sound.size(), 10u);
    ASSERT_TRUE(before.Cover.empty());
    std::string error;
    ASSERT_TRUE(engine::InsertAsfCover(path, cover, error)) << error;
    const TSong after = Read(path);
    EXPECT_EQ(after.Cover, cover.Data);
    EXPECT_EQ(after.CoverCodec, AV_CODEC_ID_MJPEG);
    EXPECT_TRUE(after.Sound == before.Sound) << after.Sound.size() << " sound packets after, "
                                             << before.Sound.size() << " before";
    EXPECT_EQ(after.Title, tagged ? "夜曲" : "");
  }
}

TEST(AsfCover, ACoverTooLargeForTheAttributeBecomesAJpegThatFits) {
  (void)qvtest::HasEncoder("mjpeg");
  const std::vector<uint8_t> photo = Jpeg(1000, 800, true);
  ASSERT_GT(photo.size(), engine::kAsfPictureLimit);
  const TAsfPicture fitted = engine::AsfPictureOf(photo.data(), photo.size(), AV_CODEC_ID_MJPEG);
  ASSERT_FALSE(fitted.Data.empty());
  EXPECT_LE(fitted.Data.size(), engine::kAsfPictureLimit);
  EXPECT_EQ(fitted.Mime, "image/jpeg");
  // Still a picture of the cover's shape, at most 600 pixels a side.
  const AVCodec *codec = ff::codec.avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  ff::CodecContextPtr dec(ff::codec.avcodec_alloc_context3(codec));
  ASSERT_GE(ff::codec.avcodec_open2(dec.get(), codec, nullptr), 0);
  ff::PacketPtr pkt(ff::codec.av_packet_alloc());
  ASSERT_GE(ff::codec.av_new_packet(pkt.get(), static_cast<int>(fitted.Data.size())), 0);
  std::memcpy(pkt->data, fitted.Data.data(), fitted.Data.size());
  ff::FramePtr frame(ff::util.av_frame_alloc());
  ASSERT_GE(ff::codec.avcodec_send_packet(dec.get(), pkt.get()), 0);
  ASSERT_GE(ff::codec.avcodec_receive_frame(dec.get(), frame.get()), 0);
  EXPECT_LE(frame->width, 600);
  EXPECT_NEAR(static_cast<double>(frame->width) / frame->height, 1.25, 0.02);

  // One that fits goes as it is, a PNG with its own type; a GIF is no cover for WMA.
  const std::vector<uint8_t> small = Jpeg(200, 200, false);
  EXPECT_EQ(engine::AsfPictureOf(small.data(), small.size(), AV_CODEC_ID_MJPEG).Data, small);
  EXPECT_EQ(engine::AsfPictureOf(small.data(), small.size(), AV_CODEC_ID_PNG).Mime, "image/png");
  EXPECT_TRUE(engine::AsfPictureOf(small.data(), small.size(), AV_CODEC_ID_GIF).Data.empty());
}

TEST(AsfCover, WhatIsNotAWholeAsfFileIsLeftAsItWas) {
  (void)qvtest::HasEncoder("wmav2");
  TTempDir dir;
  const std::string song = ReadFileBytes(WmaSong(dir / "song.wma", true));
  const TAsfPicture cover{Jpeg(64, 64, false), "image/jpeg"};
  const struct {
    const char *Name;
    std::string Bytes;
  } cases[] = {
      {"an MP3 named .wma", "ID3\x03" + std::string(4000, '\0')},
      {"a header cut short", song.substr(0, 200)},
      {"a header whose object runs past it",
       song.substr(0, 46) + std::string(8, '\x7f') + song.substr(54)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir / "other.wma";
    WriteFileBytes(path, c.Bytes);
    std::string error;
    EXPECT_FALSE(engine::InsertAsfCover(path, cover, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadFileBytes(path), c.Bytes);
  }
}

}  // namespace
