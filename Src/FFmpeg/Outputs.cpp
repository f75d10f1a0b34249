// Output files and their streams: format choice, stream types, the stream builders
// with their codec parameters, metadata, the byte stream and the join set-up.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "../FFmpegLoader/FFmpegLoader.h"
#include "../UnicodeProtocol/UnicodeProtocol.h"
#include "FFmpeg.h"

using namespace engine;

// Decides which streams each output file gets and builds them, then picks the container, writes
// file tags, checks the target path and applies muxer options. OpenOutputFile drives the rest in
// order: ChooseOutputFormat, AddOutputStreams (which calls the new_*_stream builders, each
// starting from NewStream), SetOutputMetadata, PrepareOutputTarget and ApplyMuxerOptions. The
// builders read the pending per-stream option fields (codec name, language, copy flag, filters)
// and clear them once used, so the next stream or file starts fresh. Every output is owned by
// FOwnedOutputs until ReleaseOutputs, which frees the contexts and records what each written file
// needs at its end.
void TCustomFFmpeg::check_audio_video_sub_inputs(bool AJoin, bool &AHasVideo, bool &AHasAudio,
                                                 bool &AHasSubtitle) {
  // All three flags start false, so an input with no streams of a type leaves that type off.
  AHasVideo = AHasAudio = AHasSubtitle = false;
  // In join mode only the first input is looked at, on the rule that the joined inputs share its
  // layout; with no inputs the count is 0 either way.
  const int count = AJoin ? std::min(1, Fnb_input_files) : Fnb_input_files;
  for (int j = 0; j < count; ++j) {
    AVFormatContext *ic = Finput_files[j].ctx;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
      switch (ic->streams[i]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
          // A cover picture is not a film: a song with one stays a song.
          if (!(ic->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)) AHasVideo = true;
          break;
        case AVMEDIA_TYPE_AUDIO:
          AHasAudio = true;
          break;
        case AVMEDIA_TYPE_SUBTITLE:
          AHasSubtitle = true;
          break;
        case AVMEDIA_TYPE_DATA:
        case AVMEDIA_TYPE_ATTACHMENT:
        case AVMEDIA_TYPE_UNKNOWN:
          break;
        default:
          // Any other media type is refused; AddOutputStreams turns this into a refusal of the
          // whole output.
          throw FFmpegException("invalid codec_type of input file");
      }
    }
  }
}

TOutputStreamSetup &TCustomFFmpeg::NewStream(TOutputFileSetup &AOut, AVMediaType AType,
                                             std::vector<std::string> &AChain, uint32_t ATag) {
  AVFormatContext *oc = AOut.ctx;
  // The new stream's index is the container's current stream count, so it also picks the entry of
  // Fstreamid_map that gives the stream its id.
  const unsigned index = oc->nb_streams;
  // This bound keeps the Fstreamid_map lookup below inside its array.
  if (index >= MAX_STREAMS) throw FFmpegException("Could not alloc stream");
  AVStream *st = ff::format.avformat_new_stream(oc, nullptr);
  if (!st) throw FFmpegException("Could not alloc stream");
  // A zero entry means no id was asked for, and the muxer's own numbering stays.
  if (Fstreamid_map[index]) st->id = Fstreamid_map[index];
  st->codecpar->codec_type = AType;
  AOut.streams.emplace_back();
  TOutputStreamSetup &s = AOut.streams.back();
  // The context is made with no codec; the builders may replace it through UseEncoderDefaults once
  // an encoder is known, so callers must reread s.enc after that.
  s.enc = ff::codec.avcodec_alloc_context3(nullptr);
  if (!s.enc) throw FFmpegException("Could not alloc stream");
  s.enc->codec_type = AType;
  s.enc->thread_count = Fthread_count;
  // The filter chain moves into the stream and the caller's list is emptied, so it applies to this
  // stream only.
  s.bsf_names = std::move(AChain);
  AChain.clear();
  // A zero tag leaves the tag to the muxer.
  if (ATag) s.enc->codec_tag = ATag;
  return s;
}

namespace {

AVRational AspectToSar(float AAspect, int AWidth, int AHeight) {
  // The sample aspect is the display aspect divided by the frame's own: 16/9 at 1920x1080 gives
  // 1.777 * 1080 / 1920 = 1.0, a 1:1 pixel; with no size known a 4:3 frame is assumed.
  double sar = AWidth * AHeight != 0 ? AAspect * AHeight / AWidth : AAspect * 3.0 / 4.0;
  // The ratio is kept to terms of at most 255, the range the muxers and encoders read.
  return ff::util.av_d2q(sar, 255);
}

// Reads "start,end,q" groups split by '/', e.g. "0,100,5/200,300,-80": frames 0 to 100 at
// quantiser 5, frames 200 to 300 at quality factor 0.8.
void ParseRcOverride(AVCodecContext *AEnc, const std::string &AText) {
  std::vector<RcOverride> list;
  const char *p = AText.c_str();
  while (p && *p) {
    int start = 0, end = 0, q = 0;
    // A group that does not hold three integers fails the whole list, before anything is stored on
    // the context.
    if (std::sscanf(p, "%d,%d,%d", &start, &end, &q) != 3)
      throw FFmpegException("error parsing rc_override");
    RcOverride o{};
    o.start_frame = start;
    o.end_frame = end;
    // A positive q is a fixed quantiser; zero or negative is a percentage scale of the quality,
    // -80 giving 0.8 and 0 giving 0.
    if (q > 0) {
      o.qscale = q;
      o.quality_factor = 1.0f;
    } else {
      o.qscale = 0;
      o.quality_factor = -q / 100.0f;
    }
    list.push_back(o);
    // The scan moves to the text after the next '/'; with none left the loop ends.
    p = std::strchr(p, '/');
    if (p) ++p;
  }
  // An empty option string leaves the context's override list as it was.
  if (list.empty()) return;
  AEnc->rc_override =
      static_cast<RcOverride *>(ff::util.av_mallocz(sizeof(RcOverride) * list.size()));
  if (!AEnc->rc_override) throw FFmpegException("av_mallocz fail");
  std::memcpy(AEnc->rc_override, list.data(), sizeof(RcOverride) * list.size());
  AEnc->rc_override_count = static_cast<int>(list.size());
}

// A context made before its encoder is known holds the generic defaults of no codec,
// which some encoders refuse ("libx264: broken ffmpeg default settings detected") or read
// differently. Once the encoder is known its context is made again with the encoder's own
// defaults, keeping what was set on it so far; the options given are applied after this,
// so a value no option sets is the encoder's own.
void UseEncoderDefaults(AVCodecContext *&AEnc, const AVCodec *ACodec) {
  // Without an encoder the generic context stays, as it does when a fresh one cannot be made.
  if (ACodec == nullptr || AEnc == nullptr) return;
  AVCodecContext *fresh = ff::codec.avcodec_alloc_context3(ACodec);
  if (fresh == nullptr) return;
  fresh->codec_type = AEnc->codec_type;
  fresh->thread_count = AEnc->thread_count;
  fresh->codec_tag = AEnc->codec_tag;
  // Flags are ORed in so the encoder's default bits stay and the header flags set by the builders
  // are kept.
  fresh->flags |= AEnc->flags;
  fresh->flags2 |= AEnc->flags2;
  // Freeing the old context leaves any pointer to it dangling; the reference parameter gives the
  // caller the new one.
  ff::codec.avcodec_free_context(&AEnc);
  AEnc = fresh;
}

}  // namespace

void TCustomFFmpeg::new_video_stream(TOutputFileSetup &AOut) {
  const AVOutputFormat *of = AOut.ctx->oformat;
  TOutputStreamSetup *sp = nullptr;
  try {
    // NewStream moves Fvideo_bitstream_filters into the stream even when it fails later, but the
    // codec name is cleared here so a failed stream does not carry it to the next call.
    sp = &NewStream(AOut, AVMEDIA_TYPE_VIDEO, Fvideo_bitstream_filters, Fvideo_codec_tag);
  } catch (...) {
    Fvideo_codec_name.clear();
    throw;
  }
  TOutputStreamSetup &s = *sp;
  AVCodecContext *enc = s.enc;
  AVStream *st = AOut.ctx->streams[AOut.ctx->nb_streams - 1];
  AVCodecContext *genericVideo = FOptions.avcodec_opts[AVMEDIA_TYPE_VIDEO];
  // Bit 1 of Fvideo_global_header forces the global header and 0 follows the container; a value of
  // 2 therefore gives no global header even where the container asks for one.
  if ((Fvideo_global_header & 1) ||
      (Fvideo_global_header == 0 && (of->flags & AVFMT_GLOBALHEADER))) {
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The generic option context gets the same flag so applying the options later does not drop
    // it.
    if (genericVideo) genericVideo->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  // Bit 2 asks for headers in every key frame as well, so a value of 3 sets both flags.
  if (Fvideo_global_header & 2) {
    enc->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    if (genericVideo) genericVideo->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
  }

  if (Fvideo_stream_copy) {
    s.stream_copy = true;
    // A copied stream is not encoded, so only its sample aspect, from the asked size and aspect,
    // is set.
    st->sample_aspect_ratio = enc->sample_aspect_ratio =
        AspectToSar(Fframe_aspect_ratio, Fframe_width, Fframe_height);
  } else {
    // The encoder is chosen first because the pixel formats and frame rates it takes shape the
    // rest.
    const AVCodec *codec = ChooseVideoEncoder(AOut, s);
    SetVideoPictureForm(s.enc, codec, st);
    SetVideoRateControl(s.enc);
  }
  // The language is set on the stream and then cleared, so it names this stream only.
  if (!Fvideo_language.empty()) {
    ff::util.av_dict_set(&st->metadata, "language", Fvideo_language.c_str(), 0);
    Fvideo_language.clear();
  }
  // These fields describe the stream just built; resetting them keeps a later video stream from
  // inheriting them.
  Fvideo_disable = false;
  Fvideo_codec_name.clear();
  Fvideo_stream_copy = 0;
  Fframe_pix_fmt = -1;
  Fframe_pix_fmt_from_source = false;
}

// The named encoder, or the container's own for video, with its clock: the rate asked for
// or kept, brought to one the encoder can carry.
const AVCodec *TCustomFFmpeg::ChooseVideoEncoder(TOutputFileSetup &AOut, TOutputStreamSetup &AStream) {
  const AVOutputFormat *of = AOut.ctx->oformat;
  // With no rate given, 25 frames a second is used.
  AVRational rate = Fframe_rate.num ? Fframe_rate : AVRational{25, 1};
  const AVCodec *codec = nullptr;
  AVCodecID id = AV_CODEC_ID_NONE;
  if (!Fvideo_codec_name.empty()) {
    std::string err;
    // FindCodecByName fills id and an error text; the name is cleared before throwing so it does
    // not stick to the next stream.
    if (!FindCodecByName(Fvideo_codec_name, AVMEDIA_TYPE_VIDEO, true,
                         AStream.enc->strict_std_compliance, id, err)) {
      Fvideo_codec_name.clear();
      throw FFmpegException(err);
    }
    codec = ff::codec.avcodec_find_encoder_by_name(Fvideo_codec_name.c_str());
    AStream.codec = codec;
  } else {
    // With no name, the container's default video codec for this file name is taken.
    id = ff::format.av_guess_codec(of, nullptr, AOut.ctx->url, nullptr, AVMEDIA_TYPE_VIDEO);
    codec = ff::codec.avcodec_find_encoder(id);
  }
  UseEncoderDefaults(AStream.enc, codec);
  AVCodecContext *enc = AStream.enc;
  enc->codec_id = id;
  // The video options are applied after the encoder defaults so that any option given still wins
  // over them.
  if (AVCodecContext *genericVideo = FOptions.avcodec_opts[AVMEDIA_TYPE_VIDEO])
    FOptions.Apply(enc, genericVideo, AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
  // Encoders with a fixed rate list get the nearest listed rate unless the rate is forced.
  if (codec && codec->supported_framerates && !Fforce_fps) {
    int idx = ff::util.av_find_nearest_q_idx(rate, codec->supported_framerates);
    rate = codec->supported_framerates[idx];
  }
  // MPEG-4 Part 2 and H.263 count time in 16 bits: a kept rate such as 34200/1217 is
  // brought to the nearest one their clock can carry.
  if (id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_H263 || id == AV_CODEC_ID_H263P ||
      id == AV_CODEC_ID_FLV1) {
    // Terms over 65535 are reduced to the closest fraction within that bound; 30000/1001 already
    // fits and is kept.
    if (rate.num > 65535 || rate.den > 65535)
      ff::util.av_reduce(&rate.num, &rate.den, rate.num, rate.den, 65535);
  }
  // The time base is one frame: 30000/1001 gives 1001/30000.
  enc->time_base = AVRational{rate.den, rate.num};
  enc->framerate = rate;
  return codec;
}

// Size, shape and pixel format of the encoded picture.
void TCustomFFmpeg::SetVideoPictureForm(AVCodecContext *AEnc, const AVCodec *ACodec,
                                        AVStream *AStream) {
  // The source's size and shape are those of its picture as shown.
  int width = Fframe_width, height = Fframe_height;
  float aspect = Fframe_aspect_ratio;
  // For a picture turned by 90 or 270 degrees the filters stand it upright, so a kept 1920x1080
  // becomes 1080x1920 and a kept 16/9 becomes 9/16; sizes and aspects given by the options are
  // taken as already upright.
  if (FRotatePictures && (Fframe_rotation == 90 || Fframe_rotation == 270)) {
    if (Fframe_size_from_source) std::swap(width, height);
    if (Fframe_aspect_from_source && aspect > 0) aspect = 1.0f / aspect;
  }
  AEnc->width = width;
  AEnc->height = height;
  AStream->sample_aspect_ratio = AEnc->sample_aspect_ratio = AspectToSar(aspect, width, height);
  // Fframe_pix_fmt of -1 equals AV_PIX_FMT_NONE, which then fails the list test below and takes
  // the encoder's first format.
  AEnc->pix_fmt = static_cast<AVPixelFormat>(Fframe_pix_fmt);
  if (ACodec && ACodec->pix_fmts) {
    bool listed = false;
    for (const AVPixelFormat *p = ACodec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
      if (*p == AEnc->pix_fmt) listed = true;
    // MJPEG takes 4:2:0 and 4:2:2 planar YUV outside its list when compliance is relaxed below
    // zero, so those are not replaced.
    const bool mjpegKeeps =
        ACodec->id == AV_CODEC_ID_MJPEG && AEnc->strict_std_compliance < 0 &&
        (AEnc->pix_fmt == AV_PIX_FMT_YUV420P || AEnc->pix_fmt == AV_PIX_FMT_YUV422P);
    // A format the encoder does not list is replaced by its first listed one.
    if (!listed && !mjpegKeeps) AEnc->pix_fmt = ACodec->pix_fmts[0];
    // What players and devices take is 8-bit 4:2:0. A source picture with more bits,
    // fuller colour or none (a phone's 10-bit film, 4:2:2 or 4:4:4 from cameras and
    // screen recorders, grey) is brought to it where the encoder writes it, unless the
    // options chose the format: H.264 at 10 bits or 4:2:2 plays almost nowhere.
    if (Fframe_pix_fmt_from_source && !mjpegKeeps && !PlainPictureFormat(AEnc->pix_fmt))
      for (const AVPixelFormat *p = ACodec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        if (*p == AV_PIX_FMT_YUV420P) AEnc->pix_fmt = AV_PIX_FMT_YUV420P;
  }
  // A kept size the encoder cannot take (161x121 from a web film into H.264) is brought
  // to the nearest one it takes instead of failing the conversion.
  if (Fframe_size_from_source && ACodec &&
      RoundToEncoderSize(ACodec->name, AEnc->pix_fmt, AEnc->width, AEnc->height)) {
    // The log keeps the size before rounding and the size sent to the encoder.
    EngineLogF(llInfo, "The picture size %dx%d is brought to %dx%d for %s", width, height,
               AEnc->width, AEnc->height, ACodec->name);
    // The sample aspect is recomputed from the new size so the shown shape stays as asked.
    AStream->sample_aspect_ratio = AEnc->sample_aspect_ratio =
        AspectToSar(aspect, AEnc->width, AEnc->height);
  }
}

// Quality, matrices, rate control overrides and the pass of a two-pass encoding.
void TCustomFFmpeg::SetVideoRateControl(AVCodecContext *AEnc) {
  // A GOP size of 0 makes every frame a key frame.
  if (Fintra_only) AEnc->gop_size = 0;
  if (Fvideo_qscale != 0 || Fsame_quality) {
    AEnc->flags |= AV_CODEC_FLAG_QSCALE;
    // FF_QP2LAMBDA is 118, so a qscale of 2 gives a global quality of 236; same quality with
    // qscale 0 sets the flag with a quality of 0.
    AEnc->global_quality = static_cast<int>(FF_QP2LAMBDA * Fvideo_qscale);
  }
  if (!Fintra_matrix.empty()) {
    // A matrix is 64 coefficients (8x8); the field must hold at least that many when it is not
    // empty.
    AEnc->intra_matrix = static_cast<uint16_t *>(ff::util.av_mallocz(64 * sizeof(uint16_t)));
    if (AEnc->intra_matrix)
      std::memcpy(AEnc->intra_matrix, Fintra_matrix.data(), 64 * sizeof(uint16_t));
  }
  if (!Finter_matrix.empty()) {
    AEnc->inter_matrix = static_cast<uint16_t *>(ff::util.av_mallocz(64 * sizeof(uint16_t)));
    if (AEnc->inter_matrix)
      std::memcpy(AEnc->inter_matrix, Finter_matrix.data(), 64 * sizeof(uint16_t));
  }
  try {
    // The override string may be empty, which adds nothing.
    ParseRcOverride(AEnc, Fvideo_rc_override_string);
  } catch (...) {
    Fvideo_codec_name.clear();
    throw;
  }
  // An unset initial fill is three quarters of the buffer: 1835008 bits gives 1376256.
  if (AEnc->rc_initial_buffer_occupancy == 0)
    AEnc->rc_initial_buffer_occupancy = AEnc->rc_buffer_size * 3 / 4;
  // The option counts DC precision in bits and the context counts it above 8: 8 bits gives 0, 10
  // gives 2.
  AEnc->intra_dc_precision = Fintra_dc_precision - 8;
  if (Fdo_psnr) AEnc->flags |= AV_CODEC_FLAG_PSNR;
  // Pass 1 writes the statistics file that pass 2 reads; any other value sets neither flag.
  if (Fdo_pass == 1) AEnc->flags |= AV_CODEC_FLAG_PASS1;
  if (Fdo_pass == 2) AEnc->flags |= AV_CODEC_FLAG_PASS2;
}

void TCustomFFmpeg::new_audio_stream(TOutputFileSetup &AOut) {
  const AVOutputFormat *of = AOut.ctx->oformat;
  TOutputStreamSetup *sp = nullptr;
  try {
    // On failure both the codec name and the language are cleared so neither carries to the next
    // audio stream.
    sp = &NewStream(AOut, AVMEDIA_TYPE_AUDIO, Faudio_bitstream_filters, Faudio_codec_tag);
  } catch (...) {
    Faudio_codec_name.clear();
    Faudio_language.clear();
    throw;
  }
  TOutputStreamSetup &s = *sp;
  AVCodecContext *enc = s.enc;
  AVStream *st = AOut.ctx->streams[AOut.ctx->nb_streams - 1];
  AVCodecContext *genericAudio = FOptions.avcodec_opts[AVMEDIA_TYPE_AUDIO];
  // Audio follows the container alone for global headers; there is no forcing field as for video.
  if (of->flags & AVFMT_GLOBALHEADER) {
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (genericAudio) genericAudio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (Faudio_stream_copy) {
    s.stream_copy = true;
    // A copied stream keeps the asked channel count and rate so the muxer knows the layout.
    ff::util.av_channel_layout_default(&enc->ch_layout, Faudio_channels);
    enc->sample_rate = Faudio_sample_rate;
  } else {
    if (genericAudio)
      FOptions.Apply(enc, genericAudio, AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    const AVCodec *codec = nullptr;
    AVCodecID id = AV_CODEC_ID_NONE;
    if (!Faudio_codec_name.empty()) {
      // SubstituteEncoder may swap the asked name for one suited to this container before it is
      // looked up.
      Faudio_codec_name = SubstituteEncoder(Faudio_codec_name, of);
      std::string err;
      if (!FindCodecByName(Faudio_codec_name, AVMEDIA_TYPE_AUDIO, true, enc->strict_std_compliance,
                           id, err)) {
        Faudio_codec_name.clear();
        throw FFmpegException(err);
      }
      codec = ff::codec.avcodec_find_encoder_by_name(Faudio_codec_name.c_str());
      s.codec = codec;
    } else {
      id = ff::format.av_guess_codec(of, nullptr, AOut.ctx->url, nullptr, AVMEDIA_TYPE_AUDIO);
      codec = ff::codec.avcodec_find_encoder(id);
    }
    // The options were applied first for the encoder's search (a "-strict" given); they
    // are applied again over the encoder's own defaults.
    if (codec) {
      UseEncoderDefaults(s.enc, codec);
      enc = s.enc;
      if (genericAudio)
        FOptions.Apply(enc, genericAudio, AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    }
    enc->codec_id = id;
    // -99999 marks no quality given; any larger value switches to constant quality, scaled like
    // the video qscale.
    if (Faudio_qscale > -99999.0f) {
      enc->flags |= AV_CODEC_FLAG_QSCALE;
      enc->global_quality = static_cast<int>(FF_QP2LAMBDA * Faudio_qscale);
    }
    enc->sample_fmt = static_cast<AVSampleFormat>(Faudio_sample_fmt);
    enc->sample_rate = Faudio_sample_rate;
    ff::util.av_channel_layout_uninit(&enc->ch_layout);
    // A given channel mask is used only when its set bits match the channel count: a mask with two
    // bits and 2 channels keeps that mask, while with 6 channels the default 6-channel layout is
    // used.
    if (Fchannel_layout &&
        __builtin_popcountll(static_cast<uint64_t>(Fchannel_layout)) == Faudio_channels)
      ff::util.av_channel_layout_from_mask(&enc->ch_layout, static_cast<uint64_t>(Fchannel_layout));
    else
      ff::util.av_channel_layout_default(&enc->ch_layout, Faudio_channels);
    if (codec && codec->sample_fmts) {
      bool listed = false;
      for (const AVSampleFormat *p = codec->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
        if (*p == enc->sample_fmt) listed = true;
      // As with pixel formats, an unlisted sample format becomes the encoder's first.
      if (!listed) enc->sample_fmt = codec->sample_fmts[0];
    }
    // An encoder with a fixed set of layouts (stereo-only MP3, say) gets the nearest one:
    // the most channels it takes up to the asked number, else its fewest.
    if (codec && codec->ch_layouts && codec->ch_layouts[0].nb_channels > 0) {
      const AVChannelLayout *best = nullptr;
      bool exact = false;
      for (const AVChannelLayout *l = codec->ch_layouts; l->nb_channels > 0; ++l) {
        if (ff::util.av_channel_layout_compare(l, &enc->ch_layout) == 0) exact = true;
        const bool fits = l->nb_channels <= enc->ch_layout.nb_channels;
        // Traced: 6 channels asked, layouts of 1 and 2: both fit and the larger, 2, wins; 1 asked,
        // layouts of 6 and 2: 6 is taken first, then 2 replaces it as the smaller one over the
        // asked number.
        if (!best || (fits && (best->nb_channels > enc->ch_layout.nb_channels ||
                               l->nb_channels > best->nb_channels)) ||
            (!fits && best->nb_channels > enc->ch_layout.nb_channels &&
             l->nb_channels < best->nb_channels))
          best = l;
      }
      // An exact match or no layouts leaves the asked layout as it is.
      if (!exact && best) {
        EngineLogF(llWarning,
                   "Encoder %s takes no %d-channel sound; using its nearest layout (%d channels)",
                   codec->name, enc->ch_layout.nb_channels, best->nb_channels);
        // The old layout is freed before copying, since av_channel_layout_copy writes over the
        // destination.
        ff::util.av_channel_layout_uninit(&enc->ch_layout);
        ff::util.av_channel_layout_copy(&enc->ch_layout, best);
      }
    }
    if (codec && codec->supported_samplerates) {
      int best = 0, bestDiff = INT32_MAX;
      // The list ends at 0; 22000 asked from a list holding 22050 gives a difference of 50 and
      // picks it, and on a tie the earlier entry wins because only a smaller difference replaces
      // it.
      for (const int *p = codec->supported_samplerates; *p; ++p) {
        int diff = std::abs(*p - enc->sample_rate);
        if (diff < bestDiff) {
          bestDiff = diff;
          best = *p;
        }
      }
      if (best != enc->sample_rate) {
        EngineLogF(llWarning, "Requested sampling rate unsupported using closest supported (%d)",
                   best);
        enc->sample_rate = best;
      }
    }
  }
  // The time base is one sample at the asked rate, or 1/1 when no rate was given.
  enc->time_base = AVRational{1, Faudio_sample_rate > 0 ? Faudio_sample_rate : 1};
  if (!Faudio_language.empty()) {
    ff::util.av_dict_set(&st->metadata, "language", Faudio_language.c_str(), 0);
    Faudio_language.clear();
  }
  Faudio_disable = false;
  Faudio_codec_name.clear();
  Faudio_stream_copy = 0;
}

void TCustomFFmpeg::new_subtitle_stream(TOutputFileSetup &AOut) {
  TOutputStreamSetup *sp = nullptr;
  try {
    sp = &NewStream(AOut, AVMEDIA_TYPE_SUBTITLE, Fsubtitle_bitstream_filters, Fsubtitle_codec_tag);
  } catch (...) {
    Fsubtitle_codec_name.clear();
    Fsubtitle_language.clear();
    throw;
  }
  TOutputStreamSetup &s = *sp;
  AVStream *st = AOut.ctx->streams[AOut.ctx->nb_streams - 1];
  if (Fsubtitle_stream_copy) {
    s.stream_copy = true;
  } else {
    // The options are applied first, so a "-strict" given counts in the encoder search below.
    if (AVCodecContext *g = FOptions.avcodec_opts[AVMEDIA_TYPE_SUBTITLE])
      FOptions.Apply(s.enc, g, AV_OPT_FLAG_SUBTITLE_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    AVCodecID id = AV_CODEC_ID_NONE;
    std::string err;
    // The search runs with the name, which may be empty; a failure clears it and throws.
    if (!FindCodecByName(Fsubtitle_codec_name, AVMEDIA_TYPE_SUBTITLE, true,
                         s.enc->strict_std_compliance, id, err)) {
      Fsubtitle_codec_name.clear();
      throw FFmpegException(err);
    }
    // With no name, the id comes from the container's default subtitle codec for this file name.
    if (!Fsubtitle_codec_name.empty())
      s.codec = ff::codec.avcodec_find_encoder_by_name(Fsubtitle_codec_name.c_str());
    else
      id = ff::format.av_guess_codec(AOut.ctx->oformat, nullptr, AOut.ctx->url, nullptr,
                                     AVMEDIA_TYPE_SUBTITLE);
    s.enc->codec_id = id;
  }
  if (!Fsubtitle_language.empty()) {
    ff::util.av_dict_set(&st->metadata, "language", Fsubtitle_language.c_str(), 0);
    Fsubtitle_language.clear();
  }
  Fsubtitle_disable = false;
  Fsubtitle_codec_name.clear();
  Fsubtitle_stream_copy = 0;
}

const AVStream *TCustomFFmpeg::SourceCover() const {
  // Only the first input is searched, and the first matching stream found wins.
  if (Fnb_input_files <= 0) return nullptr;
  const AVFormatContext *ic = Finput_files[0].ctx;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream *st = ic->streams[i];
    const AVCodecID id = st->codecpar->codec_id;
    // Only attached pictures that are kept and are JPEG, PNG or BMP count, the kinds copied as a
    // cover stream.
    if ((st->disposition & AV_DISPOSITION_ATTACHED_PIC) && st->discard != AVDISCARD_ALL &&
        (id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_PNG || id == AV_CODEC_ID_BMP))
      return st;
  }
  return nullptr;
}

void TCustomFFmpeg::new_cover_stream(TOutputFileSetup &AOut) {
  std::vector<std::string> noFilters;
  // The cover is copied as it is, with no filters and no tag; its cover flag keeps it out of the
  // video counts and bit-rate setting later.
  TOutputStreamSetup &s = NewStream(AOut, AVMEDIA_TYPE_VIDEO, noFilters, 0);
  s.stream_copy = true;
  s.cover = true;
}

namespace {

// Why an output could not be set up; OpenOutputFile takes its text as FLastErrMsg.
struct TOutputRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

// An asked format wins over the file name and is used once; a bad name is refused and stays set.
const AVOutputFormat *TCustomFFmpeg::ChooseOutputFormat(const std::string &AFileName) {
  if (!Flast_asked_format.empty()) {
    const AVOutputFormat *of = ff::format.av_guess_format(Flast_asked_format.c_str(), nullptr, nullptr);
    if (!of)
      throw TOutputRefused(Format("Requested output format '%s' is not a suitable output format",
                                  Flast_asked_format.c_str()));
    Flast_asked_format.clear();
    return of;
  }
  const AVOutputFormat *of = ff::format.av_guess_format(nullptr, AFileName.c_str(), nullptr);
  if (!of)
    throw TOutputRefused(
        Format("Unable to find a suitable output format for '%s'", AFileName.c_str()));
  return of;
}

bool TCustomFFmpeg::SubtitlesFit(const AVOutputFormat *AFormat, const std::string &AFileName,
                                 bool AJoin) {
  AVCodecID into = AV_CODEC_ID_NONE;
  // An unknown encoder name leaves into at AV_CODEC_ID_NONE, which returns true just below.
  if (!Fsubtitle_codec_name.empty()) {
    if (const AVCodec *c = ff::codec.avcodec_find_encoder_by_name(Fsubtitle_codec_name.c_str()))
      into = c->id;
  } else {
    into = ff::format.av_guess_codec(AFormat, nullptr, AFileName.c_str(), nullptr,
                                     AVMEDIA_TYPE_SUBTITLE);
  }
  // An unknown name is reported by the stream builder.
  if (into == AV_CODEC_ID_NONE && !Fsubtitle_codec_name.empty()) return true;
  bool fits = false;
  // As with stream detection, join mode looks at the first input only.
  const int count = AJoin ? std::min(1, Fnb_input_files) : Fnb_input_files;
  for (int j = 0; j < count && !fits; ++j) {
    const AVFormatContext *ic = Finput_files[j].ctx;
    // The search stops at the first kept subtitle track that can be converted into the target
    // codec.
    for (unsigned i = 0; i < ic->nb_streams && !fits; ++i)
      fits = ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE &&
             ic->streams[i]->discard != AVDISCARD_ALL &&
             SubtitleConvertible(ic->streams[i]->codecpar->codec_id, into);
  }
  // The target also needs an encoder present; otherwise the track is left out with a warning.
  if (fits && ff::codec.avcodec_find_encoder(into)) return true;
  const char *name = into != AV_CODEC_ID_NONE ? ff::codec.avcodec_get_name(into) : "none";
  EngineLogF(llWarning,
             "Subtitles left out of %s: no subtitle track of the source can be written as %s",
             AFileName.c_str(), name);
  // Clearing the name keeps it from being used by a later output.
  Fsubtitle_codec_name.clear();
  return false;
}

void TCustomFFmpeg::AddOutputStreams(TOutputFileSetup &AOut, const std::string &AFileName,
                                     bool AJoin) {
  const AVOutputFormat *of = AOut.ctx->oformat;
  // A stream type is wanted when the container has a default codec for it, or the options ask for
  // copying or a codec.
  bool useVideo =
      of->video_codec != AV_CODEC_ID_NONE || Fvideo_stream_copy || !Fvideo_codec_name.empty();
  bool useAudio =
      of->audio_codec != AV_CODEC_ID_NONE || Faudio_stream_copy || !Faudio_codec_name.empty();
  bool useSubtitle = of->subtitle_codec != AV_CODEC_ID_NONE || Fsubtitle_stream_copy ||
                     !Fsubtitle_codec_name.empty();
  if (Fnb_input_files > 0) {
    bool hv = false, ha = false, hs = false;
    try {
      check_audio_video_sub_inputs(AJoin, hv, ha, hs);
    } catch (const std::exception &e) {
      // The input check's error becomes a refusal so OpenOutputFile reports it instead of
      // throwing.
      throw TOutputRefused(Format("check_audio_video_sub_inputs fail: %s", e.what()));
    }
    // A type is kept only where some input holds it, so an audio-only source gives no video stream
    // even into a film container.
    useVideo = useVideo && hv;
    useAudio = useAudio && ha;
    useSubtitle = useSubtitle && hs;
  }
  if (Fvideo_disable) useVideo = false;
  if (Faudio_disable) useAudio = false;
  if (Fsubtitle_disable) useSubtitle = false;
  // A subtitle track is written only when one of the sources can become it: text to
  // the container's text codec, pictures to a picture codec. The others are left out
  // rather than failing the whole conversion.
  if (useSubtitle && !Fsubtitle_stream_copy && Fnb_input_files > 0)
    useSubtitle = SubtitlesFit(of, AFileName, AJoin);

  // Each builder's failure is wrapped with its name into a refusal, which OpenOutputFile turns
  // into FLastErrMsg.
  auto add = [&](void (TCustomFFmpeg::*AStep)(TOutputFileSetup &), const char *AName) {
    try {
      (this->*AStep)(AOut);
    } catch (const std::exception &e) {
      throw TOutputRefused(Format("%s fail: %s", AName, e.what()));
    }
  };
  // The builders run in this order, so the streams are numbered video, audio, subtitle, then
  // cover.
  if (useVideo) add(&TCustomFFmpeg::new_video_stream, "new_video_stream");
  if (useAudio) add(&TCustomFFmpeg::new_audio_stream, "new_audio_stream");
  if (useSubtitle) add(&TCustomFFmpeg::new_subtitle_stream, "new_subtitle_stream");
  // A song keeps its cover where the container holds one as a picture beside the sound;
  // a film's output never takes it (it is not a film), and an Ogg file gets it as a tag.
  if (!useVideo && useAudio && Fstream_maps.empty() && HoldsCoverPicture(of) && SourceCover())
    add(&TCustomFFmpeg::new_cover_stream, "new_video_stream");
}

void TCustomFFmpeg::SetOutputMetadata(TOutputFileSetup &AOut) {
  if (Frecording_timestamp) {
    // Muxers read the creation time as ISO 8601 text in UTC; a bare number is refused.
    const std::time_t seconds = static_cast<std::time_t>(Frecording_timestamp);
    std::tm utc{};
    char text[40] = {};
    // A timestamp of 86400 gives "1970-01-02T00:00:00.000000Z"; a time gmtime_r cannot split
    // leaves the tag out.
    if (gmtime_r(&seconds, &utc) && std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &utc))
      ff::util.av_dict_set(&AOut.ctx->metadata, "creation_time", text, 0);
  }
  // Last entry first, so that for a repeated key the first given one is written last.
  for (auto it = Fmetadata.rbegin(); it != Fmetadata.rend(); ++it)
    ff::util.av_dict_set(&AOut.ctx->metadata, it->first.c_str(), it->second.c_str(), 0);
  // Tags are used once; the next output starts with none.
  Fmetadata.clear();
}

void TCustomFFmpeg::PrepareOutputTarget(TOutputFileSetup &AOut, const std::string &AFileName) {
  const AVOutputFormat *of = AOut.ctx->oformat;
  // Formats that write one file per image refuse a name without a frame-number pattern such as
  // "%03d".
  if ((of->flags & AVFMT_NEEDNUMBER) && !ff::format.av_filename_number_test(AFileName.c_str()))
    throw TOutputRefused(ErrorToStr(AFileName, -33));
  // A custom opener takes over the byte stream for formats that write a file, and none of the
  // checks on the file path below apply then.
  if (!(of->flags & AVFMT_NOFILE) && CustomIOOpener) AOut.io = CustomIOOpener(AFileName, true);
  if (AOut.io) {
    AOut.ctx->pb = AOut.io->Context();
    return;
  }
  if (of->flags & AVFMT_NOFILE) return;
  // The file itself is created when the conversion starts; an output must never
  // replace one of the inputs.
  struct stat outStat {};
  // Comparing device and inode catches the same file reached by another path or a hard link.
  if (::stat(AFileName.c_str(), &outStat) == 0) {
    AOut.final_existed = true;
    for (int i = 0; i < Fnb_input_files; ++i) {
      struct stat inStat {};
      const char *url = Finput_files[i].ctx->url;
      if (url && ::stat(url, &inStat) == 0 && inStat.st_dev == outStat.st_dev &&
          inStat.st_ino == outStat.st_ino)
        throw TOutputRefused(Format("%s: the output file is input file #%d", AFileName.c_str(), i));
    }
  }
  AOut.final_name = AFileName;
  // The output takes its source's date, as a copy would: a converted film stays where it
  // was taken in a gallery sorted by file date.
  if (Fnb_input_files > 0 && Finput_files[0].ctx->url) {
    struct stat inStat {};
    // Only the first input's date is kept.
    if (::stat(Finput_files[0].ctx->url, &inStat) == 0) AOut.source_mtime = inStat.st_mtim;
  }
  // Plain paths are written under a part name first; names with a protocol prefix or "file:" are
  // written directly.
  AOut.uses_part = !HasProtocolPrefix(AFileName) && AFileName.rfind("file:", 0) != 0;
  if (AOut.uses_part) {
    // Nothing is created yet, but a folder that is missing or cannot take a new file
    // is known now.
    const std::size_t slash = AFileName.rfind('/');
    // "a/b.mp4" gives the folder "a", "/b.mp4" gives "/", and "b.mp4" gives ".".
    const std::string folder =
        slash == std::string::npos ? "." : slash == 0 ? "/" : AFileName.substr(0, slash);
    // Creating a file needs write and search rights on its folder; errno from access becomes the
    // refusal text.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
      throw TOutputRefused(ErrorToStr(AFileName, AVERROR(errno)));
  }
}

void TCustomFFmpeg::ApplyMuxerOptions(TOutputFileSetup &AOut) {
  // The delay is given in seconds and stored in microseconds: 0.7 gives 700000.
  AOut.ctx->max_delay = static_cast<int>(Fmux_max_delay * 1000000);
  // Preload and the output loop are muxer options of this generation.
  if (Floop_output >= 0 && AOut.ctx->priv_data)
    ff::util.av_opt_set_int(AOut.ctx->priv_data, "loop", Floop_output, 0);
  AOut.ctx->flags |= AVFMT_FLAG_NONBLOCK;
  FOptions.Apply(AOut.ctx, FOptions.avformat_opts, AV_OPT_FLAG_ENCODING_PARAM);
  if (AOut.ctx->priv_data) {
    // Only options the muxer knows are set; unknown names are passed over, but a bad value for a
    // known one refuses the output.
    for (const auto &[name, value] : FMuxerOptions)
      if (ff::util.av_opt_find(AOut.ctx->priv_data, name.c_str(), nullptr, 0, 0) &&
          ff::util.av_opt_set(AOut.ctx->priv_data, name.c_str(), value.c_str(), 0) < 0)
        throw TOutputRefused(Format("Invalid value \"%s\" for option \"%s\" of the %s muxer",
                                    value.c_str(), name.c_str(), AOut.ctx->oformat->name));
  }
  // The options and stream ids apply to this output only and are reset for the next.
  FMuxerOptions.clear();
  for (int &id : Fstreamid_map) id = 0;
}

void TCustomFFmpeg::JoinOutput(TOutputFileSetup *AOut) {
  FJoinMode = true;
  int64_t sum = 0;
  for (const TInputFileSetup &in : Finput_files)
    if (in.ctx->duration != AV_NOPTS_VALUE && in.ctx->duration > 0) sum += in.ctx->duration;
  FTotalOutputDuration = sum == 0 ? -1 : sum;
  while (Fnb_output_files < Fnb_input_files) {
    // The one output is listed once per input, so 3 inputs give 3 entries with the same pointer;
    // it is still owned only once, in FOwnedOutputs.
    Foutput_files.push_back(AOut);
    ++Fnb_output_files;
  }
}

int TCustomFFmpeg::OpenOutputFile(const std::string &AFileName, bool AJoin) {
  // After a join every input is bound to one output, so a further output is refused.
  if (FJoinMode) {
    FLastErrMsg = "Cannot join more than one output file.";
    return -1;
  }
  if (Fnb_output_files >= FMaxFiles) {
    FLastErrMsg = Format("Too many output files (at most %d)", FMaxFiles);
    return -1;
  }
  // A picture stored turned goes through the filters, which stand it upright.
  FRotatePictures = Fframe_rotation != 0 && !AJoin;
  FEnableFilter = !Fvfilters.empty() || FRotatePictures;
  // The option contexts are made on first use.
  if (!OptionsAllocated()) (void)FOptions.Allocate(static_cast<int>(Fsws_flags));

  auto out = std::make_unique<TOutputFileSetup>();
  out->ctx = ff::format.avformat_alloc_context();
  // This failure throws instead of returning -1, since nothing above catches it.
  if (!out->ctx) throw FFmpegException("avformat_alloc_context failed");
  bool appended = false;
  try {
    out->ctx->oformat = ChooseOutputFormat(AFileName);
    out->ctx->url = ff::util.av_strdup(AFileName.c_str());
    // Streams and tags are set before the output is listed, and the target is checked after, so
    // the flag below says whether listing must be undone.
    AddOutputStreams(*out, AFileName, AJoin);
    SetOutputMetadata(*out);
    Foutput_files.push_back(out.get());
    ++Fnb_output_files;
    appended = true;
    PrepareOutputTarget(*out, AFileName);
    ApplyMuxerOptions(*out);
  } catch (const TOutputRefused &e) {
    FLastErrMsg = e.what();
    if (appended) {
      Foutput_files.pop_back();
      --Fnb_output_files;
    }
    // Freeing the encoder contexts here and the format context below undoes the output; the url
    // copy goes with the format context.
    for (TOutputStreamSetup &s : out->streams) ff::codec.avcodec_free_context(&s.enc);
    // A custom stream belongs to its object, so it is detached, not closed, before the object is
    // dropped.
    if (out->io)
      out->ctx->pb = nullptr;
    else if (out->ctx->pb && !(out->ctx->oformat->flags & AVFMT_NOFILE))
      ff::format.avio_closep(&out->ctx->pb);
    ff::format.avformat_free_context(out->ctx);
    out->io.reset();
    // out is destroyed on return, taking nothing with it but the empty setup.
    return -1;
  }

  TOutputFileSetup *raw = out.get();
  FOwnedOutputs.push_back(std::move(out));
  // Joining needs at least two inputs; with one, the output stays as opened.
  if (AJoin && Fnb_input_files > 1) JoinOutput(raw);
  // The return is the new count of outputs, so the first output opened gives 1.
  return Fnb_output_files;
}

void TCustomFFmpeg::ReleaseOutputs() {
  for (size_t index = 0; index < FOwnedOutputs.size(); ++index) {
    std::unique_ptr<TOutputFileSetup> &out = FOwnedOutputs[index];
    AVFormatContext *oc = out->ctx;
    // Only outputs written to a file of their own, not through a custom stream, get an end record.
    const bool hasFile = !(oc->oformat->flags & AVFMT_NOFILE) && !out->io;
    if (out->io) {
      // A custom stream is flushed and detached; closing it is left to its owner, reset below.
      if (oc->pb) ff::format.avio_flush(oc->pb);
      oc->pb = nullptr;
    } else if (hasFile && oc->pb) {
      ff::format.avio_closep(&oc->pb);
    }
    if (hasFile && !out->final_name.empty()) {
      TOutputFileEnd end;
      end.RequestedName = out->final_name;
      // With a part name set, the final name is left empty so the file is first written as the
      // part.
      end.FinalName = out->part_name.empty() ? out->final_name : std::string();
      end.PartName = out->part_name;
      end.FinalExisted = out->final_existed;
      end.PartLock = out->part_lock;
      end.SourceMtime = out->source_mtime;
      end.AsfCover = std::move(out->asf_cover);
      // Shortfalls are per output index, which join mode's repeated entries do not match, so they
      // are left out there.
      if (!FJoinMode && index < FStreamShortfalls.size())
        end.StreamShortfall = FStreamShortfalls[index];
      // The lock now belongs to the end record, and -1 keeps the setup from holding it too.
      out->part_lock = -1;
      for (const TOutputStreamSetup &s : out->streams) {
        // A stream whose context is already gone is not counted.
        if (!s.enc || s.cover) continue;  // a cover is a tag of the song, not a film
        if (s.enc->codec_type == AVMEDIA_TYPE_VIDEO) ++end.VideoStreams;
        if (s.enc->codec_type == AVMEDIA_TYPE_AUDIO) ++end.AudioStreams;
        if (s.enc->codec_type == AVMEDIA_TYPE_SUBTITLE) ++end.SubtitleStreams;
      }
      FOutputEnds.push_back(std::move(end));
    }
    // avcodec_free_context nulls each pointer, so a freed stream is not freed twice.
    for (TOutputStreamSetup &s : out->streams) ff::codec.avcodec_free_context(&s.enc);
    ff::format.avformat_free_context(oc);
    out->ctx = nullptr;
    out->io.reset();
  }
  FOwnedOutputs.clear();
  Foutput_files.clear();
  Fnb_output_files = 0;
}

bool TCustomFFmpeg::AimVideoAtBitRate(int64_t ABitRate, int APass,
                                      const std::string &APassLogPrefix) {
  // Only the first output's first encoded video stream is changed, and true is returned at once;
  // false means there was none.
  if (Fnb_output_files == 0) return false;
  for (TOutputStreamSetup &s : Foutput_files[0]->streams) {
    AVCodecContext *enc = s.enc;
    if (s.stream_copy || s.cover || !enc || enc->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    enc->bit_rate = ABitRate;
    // A ceiling below the rate would make the encoder refuse it.
    if (enc->rc_max_rate > 0 && enc->rc_max_rate < ABitRate) enc->rc_max_rate = ABitRate;
    // Dropping constant quality and the old pass flags lets the bit rate rule; a pass of 0 leaves
    // the encoding single-pass.
    enc->flags &= ~(AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2);
    enc->global_quality = 0;
    if (APass == 1) enc->flags |= AV_CODEC_FLAG_PASS1;
    if (APass == 2) enc->flags |= AV_CODEC_FLAG_PASS2;
    if (APass != 0) Fpass_logfilename_prefix = APassLogPrefix;
    // The encoders' constant-quality settings win over a bit rate.
    auto &options = FPrivateOptions[AVMEDIA_TYPE_VIDEO];
    // Private options with these names are removed from the list for all video streams, so a bit
    // rate set here is not overridden by them.
    options.erase(std::remove_if(options.begin(), options.end(),
                                 [](const auto &AOption) {
                                   return AOption.first == "crf" || AOption.first == "qp" ||
                                          AOption.first == "cq-level" ||
                                          AOption.first == "crf_max";
                                 }),
                  options.end());
    return true;
  }
  return false;
}
