// MPEG-4 Part 2 films state their colour in their visual object headers: the encoders'
// headers (in the stream before each key picture, or apart in the extra data) are
// rewritten, a decoder reads the colour from them and decodes the same pictures; header
// shapes the encoders do not write are rewritten or left alone bit for bit.
#include <gtest/gtest.h>

#include <cstring>

#include "FFmpeg/Mpeg4Headers.h"
#include "FFmpegLoader/AVPtr.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "MediaFixtures.h"

namespace {

using engine::StateMpeg4Colour;
using engine::TPictureColour;
using Bytes = std::vector<uint8_t>;

const TPictureColour kNtsc{AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_SMPTE170M,
                           AVCOL_RANGE_MPEG};
const TPictureColour kFullBt709{AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709,
                                AVCOL_RANGE_JPEG};

struct TEncoded {
  Bytes Extradata;
  std::vector<Bytes> Packets;
  std::vector<bool> Keys;
};

// 30 moving pictures of 176×144, a key picture every 10, from encoder AName.
bool Encode(const char *AName, bool AGlobalHeader, TEncoded &AOut) {
  const AVCodec *codec = ff::codec.avcodec_find_encoder_by_name(AName);
  if (!codec) return false;
  ff::CodecContextPtr enc(ff::codec.avcodec_alloc_context3(codec));
  enc->width = 176;
  enc->height = 144;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->time_base = {1, 25};
  enc->gop_size = 10;
  enc->max_b_frames = 0;
  enc->bit_rate = 200000;
  if (AGlobalHeader) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (ff::codec.avcodec_open2(enc.get(), codec, nullptr) < 0) return false;
  if (enc->extradata) AOut.Extradata.assign(enc->extradata, enc->extradata + enc->extradata_size);
  ff::FramePtr frame(ff::util.av_frame_alloc());
  frame->width = enc->width;
  frame->height = enc->height;
  frame->format = enc->pix_fmt;
  if (ff::util.av_frame_get_buffer(frame.get(), 0) < 0) return false;
  ff::PacketPtr pkt(ff::codec.av_packet_alloc());
  auto receive = [&] {
    while (ff::codec.avcodec_receive_packet(enc.get(), pkt.get()) >= 0) {
      AOut.Packets.emplace_back(pkt->data, pkt->data + pkt->size);
      AOut.Keys.push_back((pkt->flags & AV_PKT_FLAG_KEY) != 0);
      ff::codec.av_packet_unref(pkt.get());
    }
  };
  for (int n = 0; n < 30; ++n) {
    if (ff::util.av_frame_make_writable(frame.get()) < 0) return false;
    for (int plane = 0; plane < 3; ++plane) {
      const int rows = plane ? 72 : 144, cols = plane ? 88 : 176;
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
          frame->data[plane][y * frame->linesize[plane] + x] =
              static_cast<uint8_t>(plane ? 128 + (x - y) / 4 : (x * 3 + y * 2 + n * 5) & 0xFF);
    }
    frame->pts = n;
    ff::codec.avcodec_send_frame(enc.get(), frame.get());
    receive();
  }
  ff::codec.avcodec_send_frame(enc.get(), nullptr);
  receive();
  return !AOut.Packets.empty();
}

struct TDecoded {
  std::vector<uint64_t> Hashes;
  TPictureColour Colour;  // as the decoder read it
};

TDecoded Decode(const TEncoded &AStream) {
  TDecoded out;
  const AVCodec *dec = ff::codec.avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  ff::CodecContextPtr ctx(ff::codec.avcodec_alloc_context3(dec));
  if (!AStream.Extradata.empty()) {
    ctx->extradata = static_cast<uint8_t *>(
        ff::util.av_mallocz(AStream.Extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(ctx->extradata, AStream.Extradata.data(), AStream.Extradata.size());
    ctx->extradata_size = static_cast<int>(AStream.Extradata.size());
  }
  ctx->thread_count = 1;
  if (ff::codec.avcodec_open2(ctx.get(), dec, nullptr) < 0) return out;
  ff::FramePtr frame(ff::util.av_frame_alloc());
  ff::PacketPtr pkt(ff::codec.av_packet_alloc());
  auto drain = [&] {
    while (ff::codec.avcodec_receive_frame(ctx.get(), frame.get()) >= 0) {
      uint64_t h = 1469598103934665603ull;
      for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < (plane ? 72 : 144); ++y)
          for (int x = 0; x < (plane ? 88 : 176); ++x)
            h = (h ^ frame->data[plane][y * frame->linesize[plane] + x]) * 1099511628211ull;
      out.Hashes.push_back(h);
      out.Colour = {frame->color_primaries, frame->color_trc, frame->colorspace,
                    frame->color_range};
      ff::util.av_frame_unref(frame.get());
    }
  };
  for (const Bytes &data : AStream.Packets) {
    if (ff::codec.av_new_packet(pkt.get(), static_cast<int>(data.size())) < 0) return out;
    std::memcpy(pkt->data, data.data(), data.size());
    ff::codec.avcodec_send_packet(ctx.get(), pkt.get());
    ff::codec.av_packet_unref(pkt.get());
    drain();
  }
  ff::codec.avcodec_send_packet(ctx.get(), nullptr);
  drain();
  return out;
}

TEST(Mpeg4Headers, TheEncodersHeadersStateTheColourAndThePicturesStayTheSame) {
  (void)qvtest::HasEncoder("mpeg4");  // loads the libraries
  const struct {
    const char *Encoder;
    bool GlobalHeader;  // as for MP4, MKV and 3GP; AVI keeps them in the stream
  } encoders[] = {{"mpeg4", false}, {"mpeg4", true}, {"libxvid", false}, {"libxvid", true}};
  const struct {
    const char *Name;
    TPictureColour Colour;
    TPictureColour Read;
  } colours[] = {
      {"BT.601 of NTSC", kNtsc, kNtsc},
      {"full-range BT.709", kFullBt709, kFullBt709},
      // Codes MPEG-4 Part 2 does not define go as "unspecified"; the range stays.
      {"HLG",
       {AVCOL_PRI_BT2020, AVCOL_TRC_ARIB_STD_B67, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG},
       {AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG}},
  };
  for (const auto &e : encoders) {
    TEncoded plain;
    if (!Encode(e.Encoder, e.GlobalHeader, plain)) {
      ASSERT_STRNE(e.Encoder, "mpeg4") << "the libraries' own encoder did not open";
      continue;  // no libxvid here
    }
    const TDecoded before = Decode(plain);
    ASSERT_EQ(before.Hashes.size(), 30u) << e.Encoder;
    EXPECT_EQ(before.Colour.Primaries, AVCOL_PRI_UNSPECIFIED) << "the encoder states colour now";
    for (const auto &c : colours) {
      SCOPED_TRACE(std::string(e.Encoder) + (e.GlobalHeader ? ", headers apart, " : ", ") + c.Name);
      TEncoded stated = plain;
      Bytes out;
      if (e.GlobalHeader) {
        ASSERT_TRUE(
            StateMpeg4Colour(plain.Extradata.data(), plain.Extradata.size(), c.Colour, out));
        stated.Extradata = out;
      }
      int rewritten = 0;
      for (size_t i = 0; i < plain.Packets.size(); ++i) {
        const bool changed =
            StateMpeg4Colour(plain.Packets[i].data(), plain.Packets[i].size(), c.Colour, out);
        // In the stream the headers come before each key picture, and only there.
        EXPECT_EQ(changed, !e.GlobalHeader && plain.Keys[i]) << "packet " << i;
        if (changed) stated.Packets[i] = out, ++rewritten;
      }
      EXPECT_EQ(rewritten, e.GlobalHeader ? 0 : 3);
      const TDecoded after = Decode(stated);
      EXPECT_EQ(after.Hashes, before.Hashes);
      EXPECT_EQ(after.Colour, c.Read);
    }
  }
}

// Headers as other encoders and cameras write them, rewritten to the bit; what is not a
// video object's header, or comes after a picture began, is left alone.
TEST(Mpeg4Headers, HeaderShapesAreRewrittenToTheBit) {
  const Bytes vo = {0x00, 0x00, 0x01, 0x00};  // the video object that follows
  const TPictureColour pq{AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084, AVCOL_SPC_BT2020_NCL,
                          AVCOL_RANGE_MPEG};
  const TPictureColour bt709{AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG};
  const struct {
    const char *Name;
    Bytes Fields;  // after 00 00 01 B5
    TPictureColour Colour;
    Bytes Wanted;  // empty: left alone
  } cases[] = {
      // clang-format off
      {"identified, no signal type (the mpeg4 encoder's)", {0x89, 0x13}, kNtsc,
       {0x89, 0x1D, 0x41, 0x81, 0x81, 0x9F}},
      {"unidentified, no signal type (libxvid's)", {0x09}, kFullBt709,
       {0x0E, 0xE0, 0x20, 0x20, 0x2F}},
      {"a stated colour is replaced, its video format kept",
       {0x89, 0x1A, 0x41, 0x41, 0x41, 0x5F}, bt709, {0x89, 0x1A, 0x40, 0x40, 0x40, 0x5F}},
      {"nothing MPEG-4 can name: the range alone", {0x09}, pq, {0x0E, 0x8F}},
      {"a still texture object", {0x11}, kNtsc, {0x16, 0xA0, 0xC0, 0xC0, 0xCF}},
      {"a mesh object has no signal type", {0x1B}, kNtsc, {}},
      {"cut before its signal type", {0x89}, kNtsc, {}},
      // clang-format on
  };
  const Bytes head = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const bool cut = std::string(c.Name).find("cut") == 0;
    Bytes in = head;
    in.insert(in.end(), c.Fields.begin(), c.Fields.end());
    if (!cut) in.insert(in.end(), vo.begin(), vo.end());
    Bytes out;
    const bool changed = StateMpeg4Colour(in.data(), in.size(), c.Colour, out);
    EXPECT_EQ(changed, !c.Wanted.empty());
    if (!changed) continue;
    Bytes wanted = head;
    wanted.insert(wanted.end(), c.Wanted.begin(), c.Wanted.end());
    wanted.insert(wanted.end(), vo.begin(), vo.end());
    EXPECT_EQ(out, wanted);
  }
  // A header after the picture's start is picture data, not a header.
  const Bytes late = {0x00, 0x00, 0x01, 0xB6, 0x10, 0x00, 0x00, 0x01, 0xB5, 0x09, 0x00, 0x00, 0x01};
  Bytes out;
  EXPECT_FALSE(StateMpeg4Colour(late.data(), late.size(), kNtsc, out));
}

}  // namespace
