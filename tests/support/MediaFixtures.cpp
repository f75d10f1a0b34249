/*
 * Generates synthetic media clips for tests through media libraries loaded at run time, and caches
 * them in one temporary folder. WriteClip builds an output context from a TClipParams and adds
 * audio, video, subtitle and cover streams. It then writes the header, the cover and every
 * subtitle packet, and finally encodes video and audio frames by always advancing the stream
 * furthest behind in time until each one is flushed. Pictures carry a drawn test pattern and sound
 * carries sine tones. MakeClip and Fixture share one mutex-guarded store that maps a parameter key
 * or a fixture kind to a written path, so each distinct clip is written once per process.
 */
#include "MediaFixtures.h"

#include <algorithm>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "FFmpegLoader/AVPtr.h"
#include "FFmpegLoader/FFmpegLoader.h"

namespace qvtest {
namespace {

using ff::codec;
using ff::format;
using ff::scale;
using ff::util;

// Turns a negative library error code into its message text; the zeroed buffer keeps the result
// terminated even if nothing is written into it.
std::string ErrText(int AErr) {
  char buf[256] = {0};
  util.av_strerror(AErr, buf, sizeof buf);
  return buf;
}

// Throws with the given context and the library's message for any negative result; zero and
// positive results pass silently, so it can wrap calls that return byte counts.
void Check(int AErr, const std::string &AWhat) {
  if (AErr < 0) throw std::runtime_error(AWhat + ": " + ErrText(AErr));
}

// Loads the libraries once per process; the function-local mutex makes concurrent first callers
// wait instead of loading twice. Every public entry point that touches the libraries calls this
// first.
void EnsureLoaded() {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  if (FFLoader().Loaded(kQueueLibraries)) return;
  if (!FFLoader().Load(kQueueLibraries))
    throw std::runtime_error("media libraries not loaded: " + FFLoader().LastErrMsg());
}

// Limited-range BT.601 colours of the test pattern.
struct TYuv {
  uint8_t Y, U, V;
};
constexpr TYuv kRed{81, 90, 240}, kGreen{145, 54, 34}, kBlue{41, 240, 110}, kWhite{235, 128, 128},
    kBlack{16, 128, 128};

// Width of the picture frame counter: DrawPattern shows bits 0 to 9 of the frame index, so
// ReadFrameCounter reads indices back modulo 1024.
constexpr int kCounterBits = 10;

// Fills a yuv420p frame with four colour quadrants and a black square of side marker in the top
// rows. The square moves 4 pixels right per frame index and wraps after span pixels. With ACounter
// the bottom half instead shows the index in binary, one vertical band per bit. ANoise adds
// per-pixel luma jitter in [-ANoise, ANoise].
void DrawPattern(AVFrame *AFrame, int64_t AIndex, bool ACounter = false, int ANoise = 0) {
  const int w = AFrame->width, h = AFrame->height;
  // The marker size is kept even so it lines up with the 2x2 chroma blocks. Example: h = 240 gives
  // 30, and w = 320 then gives span 290, so frame 10 puts the square at x = 40.
  const int marker = std::max(4, h / 8) & ~1;
  const int span = std::max(1, w - marker);
  const int mx = static_cast<int>((AIndex * 4) % span) & ~1;
  auto colourAt = [&](int x, int y) {
    if (y < marker && x >= mx && x < mx + marker) return kBlack;
    // Bit band of column x is x * 10 / w. At w = 320, columns 0 to 31 show bit 0 and columns 288
    // to 319 show bit 9; a set bit is white and a clear one black.
    if (ACounter && y >= h / 2) return (AIndex >> (x * kCounterBits / w)) & 1 ? kWhite : kBlack;
    const bool right = x >= w / 2, bottom = y >= h / 2;
    return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
  };
  // The noise generator is seeded from the frame index, so a given frame index always gets the
  // same grain and the output is reproducible.
  uint32_t grain = static_cast<uint32_t>(AIndex) * 2654435761u + 1u;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int value = colourAt(x, y).Y;
      if (ANoise > 0) {
        // Xorshift step advanced once per luma pixel, in row order.
        grain ^= grain << 13;
        grain ^= grain >> 17;
        grain ^= grain << 5;
        // Example: ANoise 3 gives grain % 7 - 3, an offset from -3 to 3. The clamp then keeps the
        // luma in the limited 16 to 235 range.
        value += static_cast<int>(grain % (2u * ANoise + 1u)) - ANoise;
      }
      AFrame->data[0][y * AFrame->linesize[0] + x] =
          static_cast<uint8_t>(std::clamp(value, 16, 235));
    }
  // Chroma planes are half size, rounded up, and take the colour of the top-left pixel of each 2x2
  // block. Noise is applied only to luma.
  for (int y = 0; y < (h + 1) / 2; ++y)
    for (int x = 0; x < (w + 1) / 2; ++x) {
      const TYuv c = colourAt(x * 2, y * 2);
      AFrame->data[1][y * AFrame->linesize[1] + x] = c.U;
      AFrame->data[2][y * AFrame->linesize[2] + x] = c.V;
    }
}

// Writes one sample in [-1, 1] into an audio frame of any packed or planar integer or float
// format. Planar frames use one buffer per channel indexed by sample. Packed frames interleave
// channels: stereo sample 5 of channel 1 lands at position 11.
void PutSample(AVFrame *AFrame, int ACh, int AIndex, int AChannels, double AValue) {
  const auto fmt = static_cast<AVSampleFormat>(AFrame->format);
  const bool planar = util.av_sample_fmt_is_planar(fmt);
  uint8_t *base = planar ? AFrame->extended_data[ACh] : AFrame->extended_data[0];
  const int pos = planar ? AIndex : AIndex * AChannels + ACh;
  switch (util.av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
      // Unsigned 8-bit is offset by 128: 0.5 becomes lround(63.5) + 128 = 192.
      base[pos] = static_cast<uint8_t>(std::lround(AValue * 127.0) + 128);
      break;
    case AV_SAMPLE_FMT_S16:
      reinterpret_cast<int16_t *>(base)[pos] = static_cast<int16_t>(std::lround(AValue * 32767.0));
      break;
    case AV_SAMPLE_FMT_S32:
      reinterpret_cast<int32_t *>(base)[pos] =
          static_cast<int32_t>(std::llround(AValue * 2147483647.0));
      break;
    case AV_SAMPLE_FMT_FLT:
      reinterpret_cast<float *>(base)[pos] = static_cast<float>(AValue);
      break;
    case AV_SAMPLE_FMT_DBL:
      reinterpret_cast<double *>(base)[pos] = AValue;
      break;
    default:
      throw std::runtime_error("unsupported sample format");
  }
}

// Encoder state for one audio or video stream, used by WriteClip's interleaving loop. NextPts
// reaching EndPts triggers the flush in EncodeNext, after which Flushed drops the stream from the
// loop.
struct TOutStream {
  AVStream *Stream = nullptr;
  ff::CodecContextPtr Ctx;
  bool Video = false;
  bool Variable = false;  // video frames timed in 1/600 s, see TClipParams::VariableFrameRate
  bool Counter = false;   // pictures carry their number, see TClipParams::FrameCounter
  int Noise = 0;          // see TClipParams::Noise
  bool Still = false;     // see TClipParams::Still
  AVRational Rate{25, 1};
  bool Flushed = false;
  // For video this counts frames, and EncodeNext derives the pts from it; for audio it counts
  // samples from the track's start offset.
  int64_t NextPts = 0;  // in Ctx->time_base
  int64_t EndPts = 0;   // frames (video) or samples (audio) to write
  int64_t GapFrom = 0, GapTo = 0;  // audio: frames starting in between are left out
  double ToneHz = 440;
  double Amplitude = 0.5, BurstPeak = 0, BurstEverySec = 1;
  ff::FramePtr Frame;   // in the encoder's format
  ff::FramePtr Source;  // yuv420p picture when the encoder wants another format
  ff::SwsPtr Sws;
};

// Script header that text subtitle encoders take their style from.
const char kAssHeader[] =
    "[Script Info]\r\nScriptType: v4.00+\r\nPlayResX: 384\r\nPlayResY: 288\r\n\r\n"
    "[V4+ Styles]\r\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
    "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, "
    "Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\r\n"
    "Style: Default,Arial,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0"
    "\r\n\r\n[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
    "Effect, Text\r\n";

// One subtitle stream; Track points into the caller's TClipParams, which must outlive the
// WriteSubtitles calls.
struct TSubtitleOut {
  AVStream *Stream = nullptr;
  ff::CodecContextPtr Ctx;
  const TSubtitleTrack *Track = nullptr;
  bool Bitmap = false;
};

// Owns the muxing context so it is closed and freed on every exit path of WriteClip, including
// thrown errors. The file handle is closed only for muxers that use one.
struct TOutput {
  AVFormatContext *Ctx = nullptr;
  ~TOutput() {
    if (!Ctx) return;
    if (!(Ctx->oformat->flags & AVFMT_NOFILE)) format.avio_closep(&Ctx->pb);
    format.avformat_free_context(Ctx);
  }
};

// Drains every packet the encoder has ready. EAGAIN means it needs more input and EOF means a
// flush finished. Timestamps are rescaled from the codec time base to the stream time base, which
// the muxer may have changed while writing the header.
void WritePackets(AVFormatContext *AOc, TOutStream &AOs) {
  ff::PacketPtr pkt(codec.av_packet_alloc());
  for (;;) {
    const int r = codec.avcodec_receive_packet(AOs.Ctx.get(), pkt.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
    Check(r, "encode");
    codec.av_packet_rescale_ts(pkt.get(), AOs.Ctx->time_base, AOs.Stream->time_base);
    pkt->stream_index = AOs.Stream->index;
    Check(format.av_interleaved_write_frame(AOc, pkt.get()), "write packet");
  }
}

// Creates a video stream and its encoder from the clip parameters and appends the ready state to
// AOut. Without a variable frame rate the time base is the inverse frame rate: 30000/1001 gives
// 1001/30000, so one pts tick is one frame. Variable rate uses 1/600 s.
void AddVideo(AVFormatContext *AOc, const TClipParams &AParams, std::vector<TOutStream> &AOut) {
  const AVCodec *enc = codec.avcodec_find_encoder_by_name(AParams.VideoCodec.c_str());
  if (!enc) throw std::runtime_error("no encoder " + AParams.VideoCodec);
  TOutStream os;
  os.Video = true;
  os.Stream = format.avformat_new_stream(AOc, nullptr);
  os.Ctx.reset(codec.avcodec_alloc_context3(enc));
  AVCodecContext *c = os.Ctx.get();
  c->width = AParams.Width;
  c->height = AParams.Height;
  c->time_base = AParams.VariableFrameRate ? AVRational{1, 600}
                                           : AVRational{AParams.FrameRateDen, AParams.FrameRateNum};
  c->framerate = AVRational{AParams.FrameRateNum, AParams.FrameRateDen};
  os.Variable = AParams.VariableFrameRate;
  os.Rate = c->framerate;
  c->bit_rate = AParams.VideoBitRate;
  c->gop_size = AParams.KeyFrameInterval;
  os.Counter = AParams.FrameCounter;
  os.Noise = AParams.Noise;
  os.Still = AParams.Still;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  // Defaults to yuv420p, but uses the encoder's first listed format when yuv420p is not among
  // them; an explicit PixelFormat then overrides both.
  if (enc->pix_fmts) {
    bool has420 = false;
    for (const AVPixelFormat *p = enc->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
      has420 |= *p == AV_PIX_FMT_YUV420P;
    if (!has420) c->pix_fmt = enc->pix_fmts[0];
  }
  if (!AParams.PixelFormat.empty()) {
    c->pix_fmt = util.av_get_pix_fmt(AParams.PixelFormat.c_str());
    if (c->pix_fmt == AV_PIX_FMT_NONE) throw std::runtime_error("no pixel format " + AParams.PixelFormat);
  }
  // Other encoders run single-threaded and bit-exact so repeated runs give identical bytes.
  // libx264 is tuned through its private options instead.
  if (AParams.VideoCodec != "libx264") {
    c->thread_count = 1;
    c->flags |= AV_CODEC_FLAG_BITEXACT;
  } else {
    util.av_opt_set(c->priv_data, "preset", "veryfast", 0);
    // Key frames only at the interval asked for, none at scene changes.
    const std::string keys = "keyint=" + std::to_string(AParams.KeyFrameInterval) +
                             ":min-keyint=" + std::to_string(AParams.KeyFrameInterval) +
                             ":scenecut=0";
    util.av_opt_set(c->priv_data, "x264-params", keys.c_str(), 0);
  }
  // Muxers that keep codec headers in the container need them out of band, so this flag must be
  // set before the encoder opens.
  if (AOc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  {
    // The encoder is opened while holding CodecLock().
    std::lock_guard<std::mutex> lock(CodecLock());
    Check(codec.avcodec_open2(c, enc, nullptr), "open encoder " + AParams.VideoCodec);
  }
  Check(codec.avcodec_parameters_from_context(os.Stream->codecpar, c), "stream parameters");
  os.Stream->time_base = c->time_base;
  if (!AParams.VariableFrameRate) os.Stream->avg_frame_rate = c->framerate;
  if (AParams.DisplayRotation != 0) {
    // 16.16 fixed point; the turn a player applies is clockwise.
    constexpr int32_t kOne = 1 << 16;
    // Starts as the identity; the last entry is 1.0 in the matrix's 2.30 fixed point. Only 90, 180
    // and 270 change it, so any other non-zero value stores the identity.
    int32_t m[9] = {kOne, 0, 0, 0, kOne, 0, 0, 0, 1 << 30};
    if (AParams.DisplayRotation == 90) m[0] = 0, m[1] = kOne, m[3] = -kOne, m[4] = 0;
    if (AParams.DisplayRotation == 180) m[0] = -kOne, m[4] = -kOne;
    if (AParams.DisplayRotation == 270) m[0] = 0, m[1] = -kOne, m[3] = kOne, m[4] = 0;
    uint8_t *sd = format.av_stream_new_side_data(os.Stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(m));
    if (!sd) throw std::runtime_error("display matrix");
    std::memcpy(sd, m, sizeof(m));
  }
  if (!AParams.VideoLanguage.empty())
    util.av_dict_set(&os.Stream->metadata, "language", AParams.VideoLanguage.c_str(), 0);
  // Frames to encode: 2 s at 25/1 gives 50; 1 s at 30000/1001 gives lround(29.97) = 30.
  os.EndPts = std::llround(AParams.DurationSec * AParams.FrameRateNum / AParams.FrameRateDen);

  os.Frame.reset(util.av_frame_alloc());
  os.Frame->format = c->pix_fmt;
  os.Frame->width = c->width;
  os.Frame->height = c->height;
  Check(util.av_frame_get_buffer(os.Frame.get(), 0), "frame buffer");
  // The pattern is always drawn in yuv420p, so an encoder wanting another format gets a separate
  // source picture and a scaler that converts it into Frame on every frame.
  if (c->pix_fmt != AV_PIX_FMT_YUV420P) {
    os.Source.reset(util.av_frame_alloc());
    os.Source->format = AV_PIX_FMT_YUV420P;
    os.Source->width = c->width;
    os.Source->height = c->height;
    Check(util.av_frame_get_buffer(os.Source.get(), 0), "frame buffer");
    os.Sws.reset(scale.sws_getContext(c->width, c->height, AV_PIX_FMT_YUV420P, c->width, c->height,
                                      c->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!os.Sws) throw std::runtime_error("no scaler for the encoder's pixel format");
  }
  AOut.push_back(std::move(os));
}

// Creates one audio stream and encoder for ATrack and appends it to AOut. ATrackNo only picks the
// default tone. The time base is one sample, so pts, EndPts, NextPts and the gap bounds all count
// samples.
void AddAudio(AVFormatContext *AOc, const TAudioTrack &ATrack, int ATrackNo, double ADuration,
              std::vector<TOutStream> &AOut) {
  const AVCodec *enc = codec.avcodec_find_encoder_by_name(ATrack.Codec.c_str());
  if (!enc) throw std::runtime_error("no encoder " + ATrack.Codec);
  TOutStream os;
  os.Stream = format.avformat_new_stream(AOc, nullptr);
  os.Ctx.reset(codec.avcodec_alloc_context3(enc));
  AVCodecContext *c = os.Ctx.get();
  // Uses the encoder's first listed sample format, or signed 16-bit when it lists none; PutSample
  // must support whichever is chosen.
  c->sample_fmt = enc->sample_fmts ? enc->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  c->sample_rate = ATrack.SampleRate;
  util.av_channel_layout_default(&c->ch_layout, ATrack.Channels);
  c->bit_rate = ATrack.BitRate;
  c->time_base = AVRational{1, ATrack.SampleRate};
  c->thread_count = 1;
  c->flags |= AV_CODEC_FLAG_BITEXACT;
  if (AOc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  {
    std::lock_guard<std::mutex> lock(CodecLock());
    Check(codec.avcodec_open2(c, enc, nullptr), "open encoder " + ATrack.Codec);
  }
  Check(codec.avcodec_parameters_from_context(os.Stream->codecpar, c), "stream parameters");
  os.Stream->time_base = c->time_base;
  if (!ATrack.Language.empty())
    util.av_dict_set(&os.Stream->metadata, "language", ATrack.Language.c_str(), 0);
  if (!ATrack.Title.empty())
    util.av_dict_set(&os.Stream->metadata, "title", ATrack.Title.c_str(), 0);
  // Example at 44100 Hz: 2 s gives EndPts 88200, and StartSec 0.5 makes the first frame start at
  // sample 22050, leaving the track's first half second empty.
  os.EndPts = std::llround(ADuration * ATrack.SampleRate);
  os.NextPts = std::llround(ATrack.StartSec * ATrack.SampleRate);
  os.GapFrom = std::llround(ATrack.GapFromSec * ATrack.SampleRate);
  // Gap of GapSec seconds starting at GapFromSec; EncodeNext drops whole frames whose first sample
  // falls inside it.
  os.GapTo = os.GapFrom + std::llround(ATrack.GapSec * ATrack.SampleRate);
  os.ToneHz = ATrack.FrequencyHz > 0 ? ATrack.FrequencyHz : (ATrackNo == 0 ? 440.0 : 660.0);
  os.Amplitude = ATrack.Amplitude;
  os.BurstPeak = ATrack.BurstPeak;
  os.BurstEverySec = ATrack.BurstEverySec > 0 ? ATrack.BurstEverySec : 1;

  os.Frame.reset(util.av_frame_alloc());
  os.Frame->format = c->sample_fmt;
  os.Frame->sample_rate = c->sample_rate;
  Check(util.av_channel_layout_copy(&os.Frame->ch_layout, &c->ch_layout), "channel layout");
  // Encoders with no fixed frame size report 0 and get 1024-sample frames.
  os.Frame->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
  Check(util.av_frame_get_buffer(os.Frame.get(), 0), "frame buffer");
  AOut.push_back(std::move(os));
}

// Creates one subtitle encoder and stream. The bitmap codecs (dvdsub, dvbsub, xsub) get a box
// picture per cue and every other codec gets text. The encoder is opened before the stream exists
// so its parameters can be copied straight after.
void AddSubtitle(AVFormatContext *AOc, const TClipParams &AParams, const TSubtitleTrack &ATrack,
                 std::vector<TSubtitleOut> &AOut) {
  const AVCodec *enc = codec.avcodec_find_encoder_by_name(ATrack.Codec.c_str());
  if (!enc) throw std::runtime_error("no encoder " + ATrack.Codec);
  TSubtitleOut os;
  os.Track = &ATrack;
  os.Bitmap = ATrack.Codec == "dvdsub" || ATrack.Codec == "dvbsub" || ATrack.Codec == "xsub";
  os.Ctx.reset(codec.avcodec_alloc_context3(enc));
  AVCodecContext *c = os.Ctx.get();
  c->time_base = AVRational{1, 1000};
  c->width = AParams.Width;
  c->height = AParams.Height;
  if (!os.Bitmap) {
    // Text encoders take their style from this header. It is duplicated with the library allocator
    // because the codec context owns and frees subtitle_header.
    c->subtitle_header = reinterpret_cast<uint8_t *>(util.av_strdup(kAssHeader));
    c->subtitle_header_size = static_cast<int>(sizeof kAssHeader - 1);
  }
  if (AOc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  Check(codec.avcodec_open2(c, enc, nullptr), "open encoder " + ATrack.Codec);
  os.Stream = format.avformat_new_stream(AOc, nullptr);
  if (!os.Stream) throw std::runtime_error("cannot add a subtitle stream");
  os.Stream->time_base = c->time_base;
  Check(codec.avcodec_parameters_from_context(os.Stream->codecpar, c), "subtitle parameters");
  if (!ATrack.Language.empty())
    util.av_dict_set(&os.Stream->metadata, "language", ATrack.Language.c_str(), 0);
  AOut.push_back(std::move(os));
}

// Encodes every cue of a subtitle stream; the muxer interleaves them with the rest.
void WriteSubtitles(AVFormatContext *AOc, const TClipParams &AParams, TSubtitleOut &AOs) {
  // Bitmap box is half the width and an eighth of the height, both made even: 320x240 gives
  // 160x30. It is placed an eighth in from the left and three quarters down.
  const int w = (AParams.Width / 2) & ~1, h = (AParams.Height / 8) & ~1;
  // Every pixel uses palette entry 1, so the box is solid BoxColour; entry 0 stays fully
  // transparent.
  std::vector<uint8_t> indexes(static_cast<size_t>(w) * h, 1);
  const uint32_t palette[2] = {0x00000000u, 0xff000000u | (AOs.Track->BoxColour & 0xffffffu)};
  std::vector<uint8_t> buf(1 << 16);
  for (const TSubtitleCue &cue : AOs.Track->Cues) {
    AVSubtitleRect rect{};
    AVSubtitleRect *rects[1] = {&rect};
    // Event fields that precede the text in an ASS rectangle, ending with the cue text itself.
    std::string line = "0,0,Default,,0,0,0,," + cue.Text;
    if (AOs.Bitmap) {
      rect.type = SUBTITLE_BITMAP;
      rect.x = AParams.Width / 8;
      rect.y = AParams.Height * 3 / 4;
      rect.w = w;
      rect.h = h;
      rect.nb_colors = 2;
      rect.data[0] = indexes.data();
      rect.linesize[0] = w;
      rect.data[1] = const_cast<uint8_t *>(reinterpret_cast<const uint8_t *>(palette));
    } else {
      rect.type = SUBTITLE_ASS;
      rect.ass = line.data();
    }
    AVSubtitle sub{};
    sub.format = AOs.Bitmap ? 0 : 1;
    sub.start_display_time = 0;
    // Display times are relative to pts, in milliseconds. Cue 0.48 to 0.9 gives end 420 and pts
    // 480000 in microseconds.
    sub.end_display_time = static_cast<uint32_t>(std::lround((cue.EndSec - cue.StartSec) * 1000));
    sub.pts = std::llround(cue.StartSec * AV_TIME_BASE);
    sub.num_rects = 1;
    sub.rects = rects;
    const int n = codec.avcodec_encode_subtitle(AOs.Ctx.get(), buf.data(),
                                                static_cast<int>(buf.size()), &sub);
    Check(n, "encode subtitle");
    ff::PacketPtr pkt(codec.av_packet_alloc());
    Check(codec.av_new_packet(pkt.get(), n), "subtitle packet");
    std::memcpy(pkt->data, buf.data(), static_cast<size_t>(n));
    const AVRational us{1, AV_TIME_BASE};
    // Rescaled into the stream time base fixed by the header, so cue 0.48 becomes pts 480 when the
    // muxer keeps 1/1000.
    pkt->pts = pkt->dts = util.av_rescale_q(sub.pts, us, AOs.Stream->time_base);
    pkt->duration = util.av_rescale_q(std::llround((cue.EndSec - cue.StartSec) * AV_TIME_BASE), us,
                                      AOs.Stream->time_base);
    pkt->stream_index = AOs.Stream->index;
    Check(format.av_interleaved_write_frame(AOc, pkt.get()), "write subtitle");
  }
}

// The cover picture, encoded (one JPEG packet).
ff::PacketPtr EncodeCover(AVCodecContext *ACtx) {
  ff::FramePtr f(util.av_frame_alloc());
  f->format = ACtx->pix_fmt;
  f->width = ACtx->width;
  f->height = ACtx->height;
  Check(util.av_frame_get_buffer(f.get(), 0), "cover frame");
  DrawPattern(f.get(), 0);
  f->pts = 0;
  Check(codec.avcodec_send_frame(ACtx, f.get()), "encode cover");
  Check(codec.avcodec_send_frame(ACtx, nullptr), "encode cover");
  ff::PacketPtr pkt(codec.av_packet_alloc());
  Check(codec.avcodec_receive_packet(ACtx, pkt.get()), "encode cover");
  return pkt;
}

// Cover art: one JPEG picture in a stream marked as an attached picture; Matroska keeps
// it as a file attachment (returns nullptr then: nothing to write later).
AVStream *AddCover(AVFormatContext *AOc, const TClipParams &AParams, ff::CodecContextPtr &ACtx) {
  // Cover size defaults to the video size when no cover size is given.
  const AVCodec *enc = codec.avcodec_find_encoder_by_name("mjpeg");
  if (!enc) throw std::runtime_error("no encoder mjpeg");
  ACtx.reset(codec.avcodec_alloc_context3(enc));
  AVCodecContext *c = ACtx.get();
  c->width = AParams.CoverWidth > 0 ? AParams.CoverWidth : AParams.Width;
  c->height = AParams.CoverHeight > 0 ? AParams.CoverHeight : AParams.Height;
  c->time_base = AVRational{1, 25};
  c->pix_fmt = AV_PIX_FMT_YUVJ420P;
  Check(codec.avcodec_open2(c, enc, nullptr), "open encoder mjpeg");
  AVStream *st = format.avformat_new_stream(AOc, nullptr);
  if (!st) throw std::runtime_error("cannot add the cover stream");
  // For muxers whose name contains "matroska", the JPEG bytes become the attachment's extradata.
  // The allocation is zeroed, including the padding the library expects after extradata.
  if (std::strstr(AOc->oformat->name, "matroska")) {
    ff::PacketPtr pkt = EncodeCover(c);
    st->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
    st->codecpar->codec_id = AV_CODEC_ID_MJPEG;
    st->codecpar->extradata =
        static_cast<uint8_t *>(util.av_mallocz(pkt->size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!st->codecpar->extradata) throw std::runtime_error("out of memory");
    std::memcpy(st->codecpar->extradata, pkt->data, static_cast<size_t>(pkt->size));
    st->codecpar->extradata_size = pkt->size;
    util.av_dict_set(&st->metadata, "filename", "cover.jpg", 0);
    util.av_dict_set(&st->metadata, "mimetype", "image/jpeg", 0);
    return nullptr;
  }
  // Other muxers get an attached-picture stream whose one packet WriteCover writes right after the
  // header.
  st->disposition = AV_DISPOSITION_ATTACHED_PIC;
  Check(codec.avcodec_parameters_from_context(st->codecpar, c), "cover parameters");
  return st;
}

// Encodes the cover again with ACtx and writes it as a key packet at time 0 on AStream.
void WriteCover(AVFormatContext *AOc, AVStream *AStream, AVCodecContext *ACtx) {
  ff::PacketPtr pkt = EncodeCover(ACtx);
  pkt->stream_index = AStream->index;
  pkt->pts = pkt->dts = 0;
  pkt->flags |= AV_PKT_FLAG_KEY;
  // Written at once: the muxer waits for the picture before it writes any sound.
  Check(format.av_write_frame(AOc, pkt.get()), "write cover");
}

// Encodes the next frame of the stream (or flushes it at its end).
void EncodeNext(AVFormatContext *AOc, TOutStream &AOs) {
  // When a stream reaches its end, its encoder is flushed, the remaining packets are written and
  // the stream is marked Flushed so the caller's loop stops picking it.
  AVCodecContext *c = AOs.Ctx.get();
  if (AOs.NextPts >= AOs.EndPts) {
    Check(codec.avcodec_send_frame(c, nullptr), "flush");
    WritePackets(AOc, AOs);
    AOs.Flushed = true;
    return;
  }
  AVFrame *f = AOs.Frame.get();
  // The encoder may still hold a reference to the previous frame's buffers, so they are made
  // writable, which copies them if shared, before drawing over them.
  Check(util.av_frame_make_writable(f), "frame writable");
  if (AOs.Video) {
    if (AOs.Sws) {
      Check(util.av_frame_make_writable(AOs.Source.get()), "frame writable");
      // A still clip always draws frame 0, so every picture is identical.
      DrawPattern(AOs.Source.get(), AOs.Still ? 0 : AOs.NextPts, AOs.Counter, AOs.Noise);
      scale.sws_scale(AOs.Sws.get(), AOs.Source->data, AOs.Source->linesize, 0, c->height, f->data,
                      f->linesize);
    } else {
      DrawPattern(f, AOs.Still ? 0 : AOs.NextPts, AOs.Counter, AOs.Noise);
    }
    const int64_t n = AOs.NextPts++;
    // Variable-rate pts in 1/600 s grows slightly faster than the nominal rate. At 25 fps, frame 1
    // is 24, frame 7 is 168 + 1 = 169, frame 10 is 240 + 2 = 242 and frame 20 is 480 + 10 = 490.
    f->pts = AOs.Variable ? n * 600 * AOs.Rate.den / AOs.Rate.num + n * n / 40 : n;
  } else {
    const int capacity = c->frame_size > 0 ? c->frame_size : 1024;
    const bool partialOk =
        c->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    int n = capacity;
    // Only encoders that accept a short or variable frame get a last frame cut to end exactly at
    // EndPts. Others get a full frame, which runs past EndPts.
    if (partialOk && AOs.EndPts - AOs.NextPts < n) n = static_cast<int>(AOs.EndPts - AOs.NextPts);
    f->nb_samples = n;
    const int channels = c->ch_layout.nb_channels;
    for (int i = 0; i < n; ++i) {
      const double t = static_cast<double>(AOs.NextPts + i) / c->sample_rate;
      double amplitude = AOs.Amplitude;
      if (AOs.BurstPeak > 0) {
        // Gaussian pulse 5 ms into each BurstEverySec period, with a 2 ms scale. At t = 0.005 the
        // amplitude is BurstPeak; at t = 0.009, x = 2 and only exp(-4), about 2 percent, of the
        // rise remains.
        const double x = (std::fmod(t, AOs.BurstEverySec) - 0.005) / 0.002;
        amplitude += (AOs.BurstPeak - AOs.Amplitude) * std::exp(-x * x);
      }
      // Each channel is 110 Hz above the previous one: 440, 550 and so on for the first track.
      for (int ch = 0; ch < channels; ++ch)
        PutSample(f, ch, i, channels,
                  amplitude * std::sin(2.0 * M_PI * (AOs.ToneHz + 110.0 * ch) * t));
    }
    f->pts = AOs.NextPts;
    AOs.NextPts += n;
    // Frames in the gap are generated and NextPts still advances, but they are never sent, so the
    // timeline keeps a hole.
    if (f->pts >= AOs.GapFrom && f->pts < AOs.GapTo) return;
  }
  Check(codec.avcodec_send_frame(c, f), "encode");
  WritePackets(AOc, AOs);
}

// Process-wide cache of written files. Lock guards every member; DirLocked and NewPath expect it
// to be held. The destructor runs at static destruction and removes the whole folder.
struct TFixtureStore {
  std::mutex Lock;
  std::string Dir;
  std::map<std::string, std::string> Clips;
  std::map<TFixture, std::string> Named;
  int Counter = 0;
  ~TFixtureStore() {
    // QUORVEL_KEEP_FIXTURES=1 keeps the files for a look after the run.
    if (!Dir.empty() && !getenv("QUORVEL_KEEP_FIXTURES")) {
      std::error_code ec;
      std::filesystem::remove_all(Dir, ec);
    }
  }
  // Creates the folder with mkdtemp on first use, which fills the XXXXXX with a unique suffix;
  // later calls return the same path.
  std::string DirLocked() {
    if (Dir.empty()) {
      std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-media-XXXXXX").string();
      if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create the fixture folder");
      Dir = tmpl;
    }
    return Dir;
  }
  // Numbered names never collide within the folder, for example clip3.mkv. The counter also
  // advances for clips that later fail.
  std::string NewPath(const std::string &AExt) {
    return DirLocked() + "/clip" + std::to_string(++Counter) + "." + AExt;
  }
};

TFixtureStore &Store() {
  static TFixtureStore store;
  return store;
}

// Serialises the clip parameters into MakeClip's cache key; equal keys reuse one file. A
// TClipParams field that is not written here does not distinguish clips in the cache.
std::string ParamsKey(const TClipParams &S) {
  std::ostringstream k;
  k << S.Container << '|' << S.Extension << '|' << S.DurationSec << '|' << S.VideoCodec << '|'
    << S.Width << 'x' << S.Height << '|' << S.FrameRateNum << '/' << S.FrameRateDen << '|'
    << S.VideoBitRate << '|' << S.VideoLanguage << '|' << S.AudioFirst << '|' << S.CoverPicture
    << ',' << S.CoverWidth << 'x' << S.CoverHeight << '|' << S.VariableFrameRate << '|'
    << S.KeyFrameInterval << '|' << S.FrameCounter << "|n" << S.Noise << "|s" << S.Still << "|r"
    << S.DisplayRotation << "|p" << S.PixelFormat;
  for (const TSubtitleCue &c : S.Chapters) k << "|c:" << c.StartSec << ',' << c.EndSec << ',' << c.Text;
  for (const TAudioTrack &a : S.Audio)
    k << "|a:" << a.Codec << ',' << a.SampleRate << ',' << a.Channels << ',' << a.BitRate << ','
      << a.FrequencyHz << ',' << a.Language << ',' << a.StartSec << ',' << a.GapFromSec << ','
      << a.GapSec << ',' << a.Title << ',' << a.Amplitude << ',' << a.BurstPeak << ','
      << a.BurstEverySec;
  for (const TSubtitleTrack &t : S.Subtitles) {
    k << "|s:" << t.Codec << ',' << t.Language << ',' << t.BoxColour;
    for (const TSubtitleCue &c : t.Cues) k << ',' << c.StartSec << '-' << c.EndSec << '=' << c.Text;
  }
  for (const auto &[n, v] : S.Tags) k << "|t:" << n << '=' << v;
  for (const auto &[n, v] : S.MuxerOptions) k << "|o:" << n << '=' << v;
  return k.str();
}

// Falls back to MPEG layer 2 audio when the MP3 encoder is not available.
std::string Mp3Codec() {
  return HasEncoder("libmp3lame") ? "libmp3lame" : "mp2";
}

// Parameters of each named fixture, starting from the TClipParams defaults; Mp4 uses the defaults
// unchanged. ZeroLength and Truncated keep the defaults here because Fixture builds them itself.
TClipParams NamedParams(TFixture AKind) {
  TClipParams s;
  switch (AKind) {
    case TFixture::Mp4:
      break;
    case TFixture::Avi:
      s.Container = "avi";
      s.Audio = {Track(Mp3Codec(), 44100, 2, 128000)};
      break;
    case TFixture::Mkv:
      s.Container = "matroska";
      s.Extension = "mkv";
      s.Audio = {Track("flac")};
      break;
    case TFixture::MpegPs:
      s.Container = "vob";
      s.Extension = "mpg";
      s.VideoCodec = "mpeg2video";
      s.Audio = {Track("mp2", 44100, 2, 128000)};
      break;
    case TFixture::MpegTs:
      s.Container = "mpegts";
      s.Extension = "ts";
      s.VideoCodec = "mpeg2video";
      s.Audio = {Track("mp2", 44100, 2, 128000)};
      break;
    case TFixture::Flv:
      s.Container = "flv";
      s.VideoCodec = "flv";
      s.Audio = {HasEncoder("libmp3lame") ? Track("libmp3lame", 44100, 2, 128000) : Track("aac")};
      break;
    case TFixture::Mp3:
    case TFixture::AudioOnly:
      // The MP3 writer takes only MP3; without its encoder the file is MPEG layer 2 audio.
      s.Container = HasEncoder("libmp3lame") ? "mp3" : "mp2";
      s.Extension = "mp3";
      s.VideoCodec.clear();
      s.Audio = {Track(Mp3Codec(), 44100, 2, 128000)};
      break;
    case TFixture::Wav:
      s.Container = "wav";
      s.VideoCodec.clear();
      s.Audio = {Track("pcm_s16le", 22050, 1)};
      break;
    case TFixture::VideoTwoAudio:
      s.Container = "matroska";
      s.Extension = "mkv";
      s.Audio = {Track("aac", 44100, 2, 96000, "eng"), Track("mp2", 44100, 2, 128000, "fre")};
      break;
    case TFixture::AudioFirst:
      s.Container = "matroska";
      s.Extension = "mkv";
      s.AudioFirst = true;
      break;
    case TFixture::Tagged:
      s.Container = HasEncoder("libmp3lame") ? "mp3" : "mp2";
      s.Extension = "mp3";
      s.VideoCodec.clear();
      s.Audio = {Track(Mp3Codec(), 44100, 2, 128000)};
      s.Tags = {{"title", "Test Tone"},  {"artist", "Quorvel"}, {"album", "Fixtures"},
                {"genre", "Test"},       {"track", "7"},        {"date", "2024"},
                {"comment", "generated"}};
      break;
    case TFixture::SixChannels:
      s.Container = "matroska";
      s.Extension = "mkv";
      s.Audio = {Track("aac", 48000, 6, 192000)};
      break;
    case TFixture::Large720p:
      s.VideoCodec = HasEncoder("libx264") ? "libx264" : "mpeg4";
      s.Width = 1280;
      s.Height = 720;
      s.DurationSec = 10;
      s.VideoBitRate = 2000000;
      s.Audio = {Track("aac", 44100, 2, 128000)};
      break;
    case TFixture::Subtitled: {
      s.Container = "matroska";
      s.Extension = "mkv";
      s.Audio = {Track("pcm_s16le", 22050, 1)};
      // Both subtitle tracks share the same two cues, one as text and one as bitmaps.
      const std::vector<TSubtitleCue> cues = {{0.48, 0.9, "Hello"}, {1.44, 1.9, "第二行"}};
      s.Subtitles = {TSubtitleTrack{"subrip", cues, "eng"}, TSubtitleTrack{"dvdsub", cues, "chi"}};
      break;
    }
    case TFixture::ZeroLength:
    case TFixture::Truncated:
      break;
  }
  return s;
}

}  // namespace

// Loads the libraries if needed, then reports whether an encoder of that name exists.
bool HasEncoder(const std::string &AName) {
  EnsureLoaded();
  return codec.avcodec_find_encoder_by_name(AName.c_str()) != nullptr;
}

// Reads the whole file and returns the number after the first " threads=" found in it. It returns
// -1 when there is none, or 0 when no digits follow. The offset 9 is the length of " threads=".
int X264Threads(const std::string &APath) {
  std::ifstream in(APath, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t at = bytes.find(" threads=");
  return at == std::string::npos ? -1 : std::atoi(bytes.c_str() + at + 9);
}

// Decodes the counter DrawPattern draws, from the row at three quarters of the height, below the
// marker and inside the counter band. ARow must return packed pixels of three bytes each. Bits are
// sampled at the centre of their bands, so at width 320 bit 0 is read at x 16 and bit 9 at x 304.
int ReadFrameCounter(int AWidth, int AHeight, const std::function<const uint8_t *(int)> &ARow) {
  if (AWidth < kCounterBits || AHeight < 4) return -1;
  const uint8_t *row = ARow(AHeight * 3 / 4);
  int value = 0;
  for (int bit = 0; bit < kCounterBits; ++bit) {
    const int x = (2 * bit + 1) * AWidth / (2 * kCounterBits);
    const int grey = (row[x * 3] + row[x * 3 + 1] + row[x * 3 + 2]) / 3;
    // Bright means 1 and dark means 0; a grey between 91 and 160 is neither, so the whole read
    // fails with -1.
    if (grey > 160)
      value |= 1 << bit;
    else if (grey > 90)
      return -1;
  }
  return value;
}

// Writes a complete clip at APath. The order matters: streams are added before the file and header
// are written, and cover and subtitle packets go out before the frame loop. Any failure throws,
// and TOutput frees the context.
void WriteClip(const TClipParams &AParams, const std::string &APath) {
  EnsureLoaded();
  TOutput out;
  Check(format.avformat_alloc_output_context2(&out.Ctx, nullptr, AParams.Container.c_str(),
                                              APath.c_str()),
        "muxer " + AParams.Container);
  AVFormatContext *oc = out.Ctx;
  oc->flags |= AVFMT_FLAG_BITEXACT;
  for (const auto &[k, v] : AParams.Tags) util.av_dict_set(&oc->metadata, k.c_str(), v.c_str(), 0);
  // Chapters are appended to the context's array one at a time, with ids from 1 and times in
  // milliseconds.
  for (size_t i = 0; i < AParams.Chapters.size(); ++i) {
    const TSubtitleCue &cue = AParams.Chapters[i];
    auto *ch = static_cast<AVChapter *>(util.av_mallocz(sizeof(AVChapter)));
    auto **list = static_cast<AVChapter **>(
        util.av_realloc(oc->chapters, sizeof(AVChapter *) * (oc->nb_chapters + 1)));
    if (!ch || !list) throw std::runtime_error("chapter");
    oc->chapters = list;
    ch->id = static_cast<int64_t>(i + 1);
    ch->time_base = AVRational{1, 1000};
    ch->start = std::llround(cue.StartSec * 1000);
    ch->end = std::llround(cue.EndSec * 1000);
    util.av_dict_set(&ch->metadata, "title", cue.Text.c_str(), 0);
    oc->chapters[oc->nb_chapters++] = ch;
  }

  std::vector<TOutStream> streams;
  auto addAudio = [&] {
    for (size_t i = 0; i < AParams.Audio.size(); ++i)
      AddAudio(oc, AParams.Audio[i], static_cast<int>(i), AParams.DurationSec, streams);
  };
  // AudioFirst puts the audio streams before the video stream; subtitle and cover streams always
  // follow.
  if (AParams.AudioFirst) addAudio();
  if (!AParams.VideoCodec.empty()) AddVideo(oc, AParams, streams);
  if (!AParams.AudioFirst) addAudio();
  if (streams.empty()) throw std::runtime_error("a clip needs at least one stream");
  std::vector<TSubtitleOut> subtitles;
  for (const TSubtitleTrack &t : AParams.Subtitles) AddSubtitle(oc, AParams, t, subtitles);
  ff::CodecContextPtr coverCtx;
  AVStream *cover = AParams.CoverPicture ? AddCover(oc, AParams, coverCtx) : nullptr;

  if (!(oc->oformat->flags & AVFMT_NOFILE))
    Check(format.avio_open(&oc->pb, APath.c_str(), AVIO_FLAG_WRITE), "open " + APath);
  AVDictionary *opts = nullptr;
  for (const auto &[k, v] : AParams.MuxerOptions) util.av_dict_set(&opts, k.c_str(), v.c_str(), 0);
  ff::DictPtr optsOwner;
  // The header consumes the muxer options it recognises. What is left in opts is owned and freed
  // by optsOwner, whether or not the header succeeded.
  const int hr = format.avformat_write_header(oc, &opts);
  optsOwner.reset(opts);
  Check(hr, "write header");
  if (cover) WriteCover(oc, cover, coverCtx.get());
  for (TSubtitleOut &os : subtitles) WriteSubtitles(oc, AParams, os);

  // Interleave by time: always encode the stream that is furthest behind.
  for (;;) {
    TOutStream *next = nullptr;
    double best = 0;
    for (TOutStream &os : streams) {
      if (os.Flushed) continue;
      // Each stream's progress in seconds. Variable-rate video uses frames over the nominal rate,
      // not its stretched pts. On equal times the earlier stream in the vector wins.
      const double t = os.Variable ? static_cast<double>(os.NextPts) * os.Rate.den / os.Rate.num
                                   : static_cast<double>(os.NextPts) * os.Ctx->time_base.num /
                                         os.Ctx->time_base.den;
      if (!next || t < best) {
        next = &os;
        best = t;
      }
    }
    // All streams flushed, so the trailer can be written.
    if (!next) break;
    EncodeNext(oc, *next);
  }
  Check(format.av_write_trailer(oc), "write trailer");
}

// Indexes by the enum's value, so this list must follow the order of TFixture.
const char *FixtureName(TFixture AKind) {
  static const char *const kNames[] = {
      "Mp4",         "Avi",        "Mkv",           "MpegPs",     "MpegTs",    "Flv",
      "Mp3",         "Wav",        "VideoTwoAudio", "AudioFirst", "AudioOnly", "Tagged",
      "SixChannels", "ZeroLength", "Truncated",     "Large720p",  "Subtitled"};
  return kNames[static_cast<int>(AKind)];
}

std::string FixtureDir() {
  std::lock_guard<std::mutex> lock(Store().Lock);
  return Store().DirLocked();
}

// Returns the cached path for identical parameters, otherwise writes a new clip. The store lock is
// held for the whole write, so clip creation is serialised. On failure the partial file is removed
// and nothing is cached, so a later call retries.
std::string MakeClip(const TClipParams &AParams) {
  TFixtureStore &st = Store();
  std::lock_guard<std::mutex> lock(st.Lock);
  const std::string key = ParamsKey(AParams);
  if (auto it = st.Clips.find(key); it != st.Clips.end()) return it->second;
  const std::string path = st.NewPath(AParams.Extension.empty() ? AParams.Container : AParams.Extension);
  try {
    WriteClip(AParams, path);
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    throw;
  }
  st.Clips[key] = path;
  return path;
}

// The lock is released after the lookup because building a fixture takes it again: MakeClip locks
// it and Truncated calls Fixture for Mp4.
std::string Fixture(TFixture AKind) {
  {
    std::lock_guard<std::mutex> lock(Store().Lock);
    if (auto it = Store().Named.find(AKind); it != Store().Named.end()) return it->second;
  }
  std::string path;
  if (AKind == TFixture::ZeroLength) {
    std::lock_guard<std::mutex> lock(Store().Lock);
    path = Store().DirLocked() + "/empty.avi";
    // An empty file with a video extension.
    std::ofstream(path, std::ios::binary | std::ios::trunc);
  } else if (AKind == TFixture::Truncated) {
    const std::string whole = Fixture(TFixture::Mp4);
    std::ifstream in(whole, std::ios::binary);
    // The first 3000 bytes of the Mp4 fixture, or fewer if that file is shorter, since gcount
    // trims the buffer to what was read.
    std::string bytes(3000, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    std::lock_guard<std::mutex> lock(Store().Lock);
    path = Store().DirLocked() + "/truncated.mp4";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  } else {
    path = MakeClip(NamedParams(AKind));
  }
  std::lock_guard<std::mutex> lock(Store().Lock);
  Store().Named[AKind] = path;
  return path;
}

}  // namespace qvtest
