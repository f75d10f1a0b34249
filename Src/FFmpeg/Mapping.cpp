// Run set-up: input and output stream tables, map validation, codec parameters for
// copy and encode, codec opening under the codec lock, headers and the mapping report.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "../FFmpegLoader/FFmpegLoader.h"
#include "../FFmpegLogger/FFmpegLogger.h"
#include "FFmpeg.h"
#include "Mpeg4Headers.h"

using namespace engine;

namespace {
// An MPEG-4 Part 2 stream's headers kept apart from its pictures (MP4, MKV, 3GP) state
// its colour as the ones in the stream do (WriteOutputPacket).
void StateExtradataColour(AVCodecParameters *APar, const TPictureColour &AColour) {
  // The stream's out-of-band headers are rewritten only when there are any and StateMpeg4Colour
  // produces a new form of them; otherwise the parameters are left exactly as they were.
  std::vector<uint8_t> out;
  if (!APar->extradata ||
      !StateMpeg4Colour(APar->extradata, static_cast<size_t>(APar->extradata_size), AColour, out))
    return;
  // The new copy is zero-padded by AV_INPUT_BUFFER_PADDING_SIZE, as the library expects of
  // extradata, and comes from the library's allocator so that the parameters can later release it
  // with av_freep.
  auto *data =
      static_cast<uint8_t *>(ff::util.av_mallocz(out.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!data) throw FFmpegException("av_mallocz fail");
  std::memcpy(data, out.data(), out.size());
  // The old headers are freed only once the new ones are in hand, so a failed allocation leaves
  // the parameters untouched.
  ff::util.av_freep(&APar->extradata);
  APar->extradata = data;
  APar->extradata_size = static_cast<int>(out.size());
}
}  // namespace

// Lays every input file's streams out in one flat table, file after file, and records where each
// file's run starts; later lookups turn a file.stream pair into a table position through
// ist_index.
void TCustomFFmpeg::BuildInputTables() {
  Ffile_table.assign(Fnb_input_files, TAVInputFile{});
  Fist_table.clear();
  int total = 0;
  for (int i = 0; i < Fnb_input_files; ++i)
    total += static_cast<int>(Finput_files[i].ctx->nb_streams);
  // Reserving the full count means emplace_back never reallocates while the table is being filled.
  Fist_table.reserve(total);
  int running = 0;
  for (int i = 0; i < Fnb_input_files; ++i) {
    AVFormatContext *ic = Finput_files[i].ctx;
    // Example: file 0 with 2 streams and file 1 with 3 give file 1 an ist_index of 2, so stream
    // #1.1 sits at position 3.
    Ffile_table[i].ist_index = running;
    Ffile_table[i].nb_streams = static_cast<int>(ic->nb_streams);
    running += static_cast<int>(ic->nb_streams);
    for (unsigned k = 0; k < ic->nb_streams; ++k) {
      Fist_table.emplace_back();
      TAVInputStream &ist = Fist_table.back();
      ist.st = ic->streams[k];
      ist.dec = Finput_files[i].decoders[k];
      ist.file_index = i;
      ist.index = static_cast<int>(k);
      // Every stream starts marked as unused (discard 1); BuildOutputTables clears the mark on
      // each stream an output takes, and AutoMappedSource prefers streams still marked.
      ist.discard = 1;
      ist.decoded_frame = ff::util.av_frame_alloc();
      if (!ist.decoded_frame) throw FFmpegException("av_mallocz fail");
      // With rate emulation each stream remembers the wall-clock time it started at, in
      // microseconds.
      if (Frate_emu) ist.start = ff::util.av_gettime();
    }
  }
}

// Returns the number of output streams over all output files and checks explicit maps against the
// input table; the first output file's stream count becomes the join set size.
int TCustomFFmpeg::CheckOutputStreamMaps() {
  int total = 0;
  for (int k = 0; k < Fnb_output_files; ++k) {
    AVFormatContext *oc = Foutput_files[k]->ctx;
    // An output with no streams is dumped to the log before the run stops.
    if (oc->nb_streams == 0) {
      ff::format.av_dump_format(oc, k, oc->url, 1);
      throw FFmpegException(Format("Output file #%d does not contain any stream", k));
    }
    if (k == 0) Fjoin_set_size = static_cast<int>(oc->nb_streams);
    total += static_cast<int>(oc->nb_streams);
  }
  const int nbMaps = static_cast<int>(Fstream_maps.size());
  // Maps are all or nothing: when given, there must be exactly one per output stream, taken in
  // table order by BuildOutputTables.
  if (nbMaps > 0 && nbMaps != total)
    throw FFmpegException("Number of stream maps must match number of output streams");
  for (const TAVStreamMap &m : Fstream_maps) {
    // Both the source and the sync stream must name an existing file and a stream inside it, so
    // the ist_index arithmetic later always lands inside Fist_table.
    if (m.file_index < 0 || m.file_index >= Fnb_input_files || m.stream_index < 0 ||
        m.stream_index >= Ffile_table[m.file_index].nb_streams)
      throw FFmpegException(
          Format("Could not find input stream #%d.%d", m.file_index, m.stream_index));
    if (m.sync_file_index < 0 || m.sync_file_index >= Fnb_input_files || m.sync_stream_index < 0 ||
        m.sync_stream_index >= Ffile_table[m.sync_file_index].nb_streams)
      throw FFmpegException(
          Format("Could not find sync stream #%d.%d", m.sync_file_index, m.sync_stream_index));
  }
  return total;
}

// Resolves an explicit map to its position in the input table and refuses a source whose media
// type differs from the output encoder's, such as an audio stream mapped onto a video output.
int TCustomFFmpeg::MappedSource(const TAVOutputStream &AOst, const TAVStreamMap &AMap) {
  const AVFormatContext *oc = Foutput_files[AOst.file_index]->ctx;
  const int source = Ffile_table[AMap.file_index].ist_index + AMap.stream_index;
  const TAVInputStream &src = Fist_table[source];
  const AVMediaType type = AOst.enc->codec_type;
  if (src.st->codecpar->codec_type != type) {
    ff::format.av_dump_format(const_cast<AVFormatContext *>(oc), AOst.file_index, oc->url, 1);
    throw FFmpegException(Format("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)",
                                 AMap.file_index, AMap.stream_index,
                                 MediaTypeToStr(src.st->codecpar->codec_type).c_str(),
                                 AOst.file_index, AOst.index, MediaTypeToStr(type).c_str()));
  }
  return source;
}

// Picks a source for an output stream when no maps are given and returns its position in
// Fist_table; throws when nothing of the right kind exists.
int TCustomFFmpeg::AutoMappedSource(const TAVOutputStream &AOst, const TOutputStreamSetup &ASetup) {
  const AVMediaType type = AOst.enc->codec_type;
  const int k = AOst.file_index;
  const auto notFound = [&] {
    return FFmpegException(Format("Could not find input stream matching output stream #%d.%d (%s)",
                                  k, AOst.index, MediaTypeToStr(type).c_str()));
  };
  // A stream set up as a cover takes exactly the input stream SourceCover returns, found by
  // pointer; with no cover, or one not in the table, no source is found.
  if (ASetup.cover) {
    const AVStream *cover = SourceCover();
    int best = -1;
    for (int j = 0; j < static_cast<int>(Fist_table.size()) && cover; ++j)
      if (Fist_table[j].st == cover) best = j;
    if (best < 0) throw notFound();
    return best;
  }
  // A subtitle that is encoded comes from a track of its kind (text or pictures).
  const auto fits = [&](const TAVInputStream &AIst) {
    // Only encoded subtitles are restricted: copied subtitle streams and every other media type
    // fit any source of their type.
    return type != AVMEDIA_TYPE_SUBTITLE || ASetup.stream_copy ||
           SubtitleConvertible(AIst.st->codecpar->codec_id, AOst.enc->codec_id);
  };
  int best = -1;
  int64_t bestFrames = -1;
  for (int j = 0; j < static_cast<int>(Fist_table.size()); ++j) {
    const TAVInputStream &ist = Fist_table[j];
    // First pass: streams not yet taken by an output (discard still 1), not discarded by the
    // demuxer, of the right type and, in join mode, from the input file with the same number as
    // the output file.
    if (fits(ist) && ist.discard && ist.st->discard != AVDISCARD_ALL &&
        ist.st->codecpar->codec_type == type && (!FJoinMode || ist.file_index == k)) {
      // A program chosen at opening left only its own streams undiscarded; a cover
      // picture is never taken for a film.
      const int64_t frames = AutoMapRank(ist.st);
      // The strictly-greater test keeps the earliest stream among those of equal rank.
      if (frames > bestFrames) {
        bestFrames = frames;
        best = j;
      }
    }
  }
  // Second pass, outside join mode only: any stream of the type with a rank of at least 0, already
  // taken or not; the last such stream in the table wins, so two outputs may share one source.
  if (best < 0 && !FJoinMode)
    for (int j = 0; j < static_cast<int>(Fist_table.size()); ++j)
      if (Fist_table[j].st->codecpar->codec_type == type && AutoMapRank(Fist_table[j].st) >= 0 &&
          fits(Fist_table[j]))
        best = j;
  if (best < 0) {
    AVFormatContext *oc = Foutput_files[k]->ctx;
    ff::format.av_dump_format(oc, k, oc->url, 1);
    throw notFound();
  }
  return best;
}

// Fills each output stream's parameters from its source (copy or encode, tags and disposition); it
// needs every source_index set, so it runs at the end of BuildOutputTables.
void TCustomFFmpeg::SetOutputStreamParameters() {
  int n = 0;
  for (TAVOutputStream &ost : Fost_table) {
    TAVInputStream &ist = Fist_table[ost.source_index];
    const TOutputStreamSetup &setup = Foutput_files[ost.file_index]->streams[ost.index];
    // In join mode the later sets repeat the first set's streams.
    const bool repeated = FJoinMode && ost.file_index > 0;
    if (!repeated) {
      // Source tags are added without replacing any the output stream already has.
      ff::util.av_dict_copy(&ost.st->metadata, ist.st->metadata, AV_DICT_DONT_OVERWRITE);
      // The source's encoder is not this stream's once it is encoded again.
      if (!setup.stream_copy) ff::util.av_dict_set(&ost.st->metadata, "encoder", nullptr, 0);
      ost.st->disposition = ist.st->disposition;
      // An encoded picture stream is a film, whatever its source was.
      if (!setup.stream_copy) ost.st->disposition &= ~AV_DISPOSITION_ATTACHED_PIC;
      if (setup.stream_copy)
        CopyParameters(ost, ist);
      else
        EncodingParameters(ost, ist, n);
    } else {
      // The first output file's streams fill the table first, so position ost.index holds that
      // file's stream with the same number, whose encode decision this stream follows; its source
      // then has to be decoded too.
      const TAVOutputStream &first = Fost_table[ost.index];
      ost.encoding_needed = first.encoding_needed;
      if (ost.encoding_needed) ist.decoding_needed = 1;
    }
    if (ost.enc->codec_type == AVMEDIA_TYPE_VIDEO)
      Fbit_buffer_size = std::max(Fbit_buffer_size, 6 * ost.enc->width * ost.enc->height + 200);
    // n counts every output stream, repeated ones included, and becomes the number in a two-pass
    // log file's name.
    ++n;
  }
}

// Builds the output table in file order, choosing each stream's source through the maps or
// automatically, then derives the parameters; CheckOutputStreamMaps runs first so that maps are
// validated before any index arithmetic.
void TCustomFFmpeg::BuildOutputTables() {
  const int total = CheckOutputStreamMaps();
  const bool mapped = !Fstream_maps.empty();
  Fost_table.clear();
  Fost_table.reserve(total);
  int n = 0;
  for (int k = 0; k < Fnb_output_files; ++k) {
    TOutputFileSetup &out = *Foutput_files[k];
    AVFormatContext *oc = out.ctx;
    for (unsigned i = 0; i < oc->nb_streams; ++i, ++n) {
      Fost_table.emplace_back();
      TAVOutputStream &ost = Fost_table.back();
      ost.file_index = k;
      ost.index = static_cast<int>(i);
      ost.st = oc->streams[i];
      ost.enc = out.streams[i].enc;
      if (mapped) {
        const TAVStreamMap &m = Fstream_maps[n];
        ost.source_index = MappedSource(ost, m);
        // The sync stream comes from the map's own sync pair, which may differ from the source.
        ost.sync_ist = &Fist_table[Ffile_table[m.sync_file_index].ist_index + m.sync_stream_index];
      } else {
        ost.source_index = AutoMappedSource(ost, out.streams[i]);
        // Without maps a stream syncs on its own source.
        ost.sync_ist = &Fist_table[ost.source_index];
      }
      // Marking the source as used steers AutoMappedSource towards other streams for later
      // outputs.
      Fist_table[ost.source_index].discard = 0;
      ost.show_fps = 1;
    }
  }
  SetOutputStreamParameters();
}

// Prepares an output stream that passes packets through: refuses copy where frame-level work was
// asked for, then copies the codec parameters and adjusts tag, time base and picture or sound
// details for the output container.
void TCustomFFmpeg::CopyParameters(TAVOutputStream &AOst, TAVInputStream &AIst) {
  const AVCodecParameters *ipar = AIst.st->codecpar;
  AVCodecParameters *opar = AOst.st->codecpar;
  const AVOutputFormat *of = Foutput_files[AOst.file_index]->ctx->oformat;
  // Widening to int64_t before adding the padding keeps the size check itself from overflowing.
  if (static_cast<int64_t>(ipar->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE > INT32_MAX)
    throw FFmpegException("icodec.extradata_size is invalid (too large)");
  switch (ipar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      // Hooks act on decoded pictures, which a copied stream never produces, so any of them
      // together with video copy stops the run.
      if (FHasCustomHook)
        throw FFmpegException(
            "-vcodec copy and CustomHook are incompatible (frames are not decoded)");
      if (Fusing_vhook)
        throw FFmpegException("-vcodec copy and -vhook are incompatible (frames are not decoded)");
      if (FHasPostHooks)
        throw FFmpegException(
            "-vcodec copy and PostHooks are incompatible (frames are not decoded)");
      break;
    case AVMEDIA_TYPE_AUDIO:
      // Any volume other than 256 needs decoded sound, so it cannot go with a copied audio stream.
      if (Faudio_volume != 256)
        throw FFmpegException("-acodec copy and -vol are incompatible (frames are not decoded)");
      break;
    case AVMEDIA_TYPE_SUBTITLE:
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_ATTACHMENT:
      break;
    default:
      throw FFmpegException("invalid codec_type of output stream");
  }
  // The tag and aspect ratio set on the encoder context are saved first, because
  // avcodec_parameters_copy overwrites everything in opar.
  const uint32_t forcedTag = AOst.enc->codec_tag;
  const AVRational sar = AOst.enc->sample_aspect_ratio;
  if (ff::codec.avcodec_parameters_copy(opar, ipar) < 0) throw FFmpegException("av_mallocz fail");
  uint32_t tag = forcedTag;
  // Without a forced tag, the source's tag is kept when the container has no tag table, when that
  // table maps the tag back to the same codec, or when it has no tag for the codec at all;
  // otherwise tag 0 lets the muxer choose.
  if (!tag) {
    unsigned int tmp = 0;
    if (!of->codec_tag ||
        ff::format.av_codec_get_id(of->codec_tag, ipar->codec_tag) == ipar->codec_id ||
        !ff::format.av_codec_get_tag2(of->codec_tag, ipar->codec_id, &tmp))
      tag = ipar->codec_tag;
  }
  opar->codec_tag = tag;
  // Copied packets keep their timestamps, so the stream starts with the source's time base; the
  // AVI case below may still change it.
  AOst.st->time_base = AIst.st->time_base;
  if (ipar->codec_type == AVMEDIA_TYPE_VIDEO) {
    // Copied pictures stay as they are stored: the turn that shows them upright goes
    // along (a phone's portrait film would otherwise play lying on its side).
    size_t size = 0;
    // The display matrix is carried only when the source has one and new side data can be
    // allocated for the output.
    if (const uint8_t *matrix =
            ff::format.av_stream_get_side_data(AIst.st, AV_PKT_DATA_DISPLAYMATRIX, &size)) {
      if (uint8_t *copy =
              ff::format.av_stream_new_side_data(AOst.st, AV_PKT_DATA_DISPLAYMATRIX, size))
        std::memcpy(copy, matrix, size);
    }
    AOst.st->avg_frame_rate = AIst.st->avg_frame_rate;
    AOst.st->r_frame_rate = AIst.st->r_frame_rate;
    // AVI counts pictures in ticks of its time base and announces that as the rate: a
    // source timed in milliseconds (FLV, Matroska) would become a "1000 fps" file. One
    // tick per picture at the source's rate.
    AVRational rate = AIst.st->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = AIst.st->r_frame_rate;
    // Example: a Matroska source with time base 1/1000 at 25 fps: 1/1000 is smaller than 1/25, so
    // the AVI stream takes 1/25; an unknown rate or one of 480 or more leaves the time base alone.
    if (std::strcmp(of->name, "avi") == 0 && rate.num > 0 && rate.den > 0 &&
        av_q2d(rate) < 480 &&
        av_cmp_q(AIst.st->time_base, av_inv_q(rate)) < 0)
      AOst.st->time_base = av_inv_q(rate);
    // Aspect ratio order: the source stream's, then the codec parameters', then the one set on the
    // encoder before the copy.
    AVRational useSar =
        AIst.st->sample_aspect_ratio.num ? AIst.st->sample_aspect_ratio : ipar->sample_aspect_ratio;
    if (!useSar.num) useSar = sar;
    AOst.st->sample_aspect_ratio = opar->sample_aspect_ratio = useSar;
    SetUpCopiedColour(AOst, AIst);
  } else if (ipar->codec_type == AVMEDIA_TYPE_AUDIO) {
    // MP3 with a block align of 1, and every AC3 stream, get a block align of 0.
    if ((opar->block_align == 1 && opar->codec_id == AV_CODEC_ID_MP3) ||
        opar->codec_id == AV_CODEC_ID_AC3)
      opar->block_align = 0;
  }
  // The codec context keeps what the progress report and the packet code read.
  ff::codec.avcodec_parameters_to_context(AOst.enc, opar);
  // The encoder context keeps the source's time base even when the AVI case gave the stream a
  // different one.
  AOst.enc->time_base = AIst.st->time_base;
  // encoding_needed stays 0, so OpenEncoders skips this stream.
  AOst.encoding_needed = 0;
}

// Sets up an encoded output: per-type resampling and cropping decisions, then the decode and
// encode flags and, for two-pass encoding, the statistics file.
void TCustomFFmpeg::EncodingParameters(TAVOutputStream &AOst, TAVInputStream &AIst,
                                       int ARunningNumber) {
  AVCodecContext *enc = AOst.enc;
  AVCodecContext *dec = AIst.dec;
  switch (enc->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      AOst.reformat_pair = -6;
      // Sound is resampled when the sample rates differ or when the sync method is above 1.
      AOst.audio_resample = enc->sample_rate != dec->sample_rate || Faudio_sync_method > 1;
      AOst.audio_sync_method = Faudio_sync_method;
      // An AVI file's sound is one run of samples beside the pictures: it keeps no start
      // time and no gaps. Sound that starts after the pictures (a recording, a film whose
      // sound comes in late) or that has holes would play early by as much, so it is
      // filled with silence there, as it would play from a container that keeps times.
      if (AOst.audio_sync_method == 0 && !FJoinMode &&
          SoundKeepsNoTimesBesidePictures(Foutput_files[AOst.file_index]->ctx))
        AOst.audio_sync_method = 1;
      break;
    case AVMEDIA_TYPE_VIDEO: {
      if (enc->pix_fmt == AV_PIX_FMT_NONE)
        throw FFmpegException("Video pixel format is unknown, stream cannot be encoded");
      AOst.video_crop = Fframe_topBand || Fframe_bottomBand || Fframe_leftBand || Fframe_rightBand;
      // Example: a 1920x1080 source with 140-line top and bottom bands leaves 1920x800; an encoder
      // of that size in the decoder's pixel format needs no resampling.
      AOst.video_resample = enc->width != dec->width - Fframe_leftBand - Fframe_rightBand ||
                            enc->height != dec->height - Fframe_topBand - Fframe_bottomBand ||
                            enc->pix_fmt != dec->pix_fmt;
      if (AOst.video_crop) {
        AOst.topBand = AOst.original_topBand = Fframe_topBand;
        AOst.bottomBand = AOst.original_bottomBand = Fframe_bottomBand;
        AOst.leftBand = AOst.original_leftBand = Fframe_leftBand;
        AOst.rightBand = AOst.original_rightBand = Fframe_rightBand;
      }
      AOst.original_height = dec->height;
      AOst.original_width = dec->width;
      AOst.resample_height = dec->height - Fframe_topBand - Fframe_bottomBand;
      AOst.resample_width = dec->width - Fframe_leftBand - Fframe_rightBand;
      AOst.resample_pix_fmt = dec->pix_fmt;
      break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
      break;
    default:
      throw FFmpegException("invalid codec_type of output stream");
  }
  // Both flags are set for every encoded type; OpenDecoders opens only sources with
  // decoding_needed set.
  AOst.encoding_needed = 1;
  AIst.decoding_needed = 1;

  if (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) {
    // Example: with no prefix, the output stream at table position 2 uses ffmpeg2pass-2.log.
    std::string name =
        Format("%s-%d.log",
               Fpass_logfilename_prefix.empty() ? "ffmpeg2pass" : Fpass_logfilename_prefix.c_str(),
               ARunningNumber);
    // Names are cut to at most 1023 characters.
    if (name.size() > 1023) name.resize(1023);
    // Encoders that keep their own statistics file (libx264's "stats") are told its name,
    // so that two-pass runs side by side never share one.
    const TOutputStreamSetup &setup = Foutput_files[AOst.file_index]->streams[AOst.index];
    const AVCodec *codec = setup.codec ? setup.codec : ff::codec.avcodec_find_encoder(enc->codec_id);
    const bool x265 = codec && std::strcmp(codec->name, "libx265") == 0;
    // Such encoders get only the name, handed over through their own options in OpenEncoders; the
    // return skips opening or reading the file here.
    if (x265 || (codec && codec->priv_class &&
                 ff::util.av_opt_find(const_cast<AVClass **>(&codec->priv_class), "stats",
                                      nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))) {
      AOst.stats_file = name;
      return;
    }
    if (enc->flags & AV_CODEC_FLAG_PASS1) {
      // Pass 1 creates the log file for writing; ReleaseRunTables closes it.
      AOst.logfile = std::fopen(name.c_str(), "wb");
      if (!AOst.logfile)
        throw FFmpegException(Format("Cannot write log file %s for pass-1 encoding", name.c_str()));
    } else {
      FILE *f = std::fopen(name.c_str(), "rb");
      if (!f)
        throw FFmpegException(Format(
            "Cannot read file: Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
      // The whole file is read into a buffer one byte larger than its size, and the terminating
      // zero goes right after the bytes actually read.
      std::fseek(f, 0, SEEK_END);
      long size = std::ftell(f);
      std::fseek(f, 0, SEEK_SET);
      char *buf = size >= 0 ? static_cast<char *>(ff::util.av_malloc(static_cast<size_t>(size) + 1))
                            : nullptr;
      if (!buf) {
        std::fclose(f);
        throw FFmpegException(Format(
            "Could not allocate file buffer: Error reading log file \"%s\" for pass-2 encoding",
            name.c_str()));
      }
      size_t got = std::fread(buf, 1, static_cast<size_t>(size), f);
      buf[got] = 0;
      std::fclose(f);
      // Statistics already on the encoder are freed before the new buffer takes their place;
      // CloseCodecs frees this one.
      ff::util.av_free(enc->stats_in);
      enc->stats_in = buf;
    }
  }
}

// Allocates and initialises each listed bitstream filter in order, feeding each one the previous
// one's output, and drops only a failing colour step.
void TCustomFFmpeg::OpenBitstreamFilters(TAVOutputStream &AOst, const TOutputStreamSetup &ASetup) {
  for (const std::string &step : ASetup.bsf_names) {
    // A step is a filter's name, with its options after "=" as key=value:key=value.
    const size_t eq = step.find('=');
    const std::string name = step.substr(0, eq);
    const AVBitStreamFilter *f = ff::codec.av_bsf_get_by_name(name.c_str());
    AVBSFContext *ctx = nullptr;
    if (!f || ff::codec.av_bsf_alloc(f, &ctx) < 0)
      throw FFmpegException(Format("Unknown bitstream filter %s", name.c_str()));
    // The context joins the chain before its options are set, so ReleaseRunTables frees it even
    // when this step throws below.
    AOst.bsfs.push_back(ctx);
    std::string failed;
    int ret = 0;
    // Options are read only when the filter has a private class; a step without '=' has none.
    std::string rest = eq == std::string::npos || !f->priv_class ? "" : step.substr(eq + 1);
    // Example: "name=a=1:b=2" sets a to 1, then b to 2; a pair without '=' is skipped, and the
    // first failing option ends the loop.
    while (!rest.empty() && ret >= 0) {
      const size_t end = rest.find(':');
      const std::string pair = rest.substr(0, end);
      rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
      const size_t at = pair.find('=');
      if (at == std::string::npos) continue;
      ret = ff::util.av_opt_set(ctx->priv_data, pair.substr(0, at).c_str(),
                                pair.substr(at + 1).c_str(), 0);
      if (ret < 0)
        failed = Format("Bad option %s of bitstream filter %s", pair.c_str(), name.c_str());
    }
    if (ret >= 0) {
      // The first filter reads the stream's parameters, each later one the output of the filter
      // before it.
      const AVCodecParameters *in =
          AOst.bsfs.size() > 1 ? AOst.bsfs[AOst.bsfs.size() - 2]->par_out : AOst.st->codecpar;
      ff::codec.avcodec_parameters_copy(ctx->par_in, in);
      ctx->time_base_in = AOst.st->time_base;
      ret = ff::codec.av_bsf_init(ctx);
      if (ret < 0) failed = Format("Error initializing bitstream filter %s", name.c_str());
    }
    if (ret >= 0) continue;
    const std::string msg = ErrorToStr(failed, ret);
    // The colour step only writes tags into headers that lack them: a copied stream whose
    // headers it cannot read goes as it is, with the tags in the container where it has
    // a place for them.
    if (step != ASetup.colour_bsf) throw FFmpegException(msg);
    EngineLog(llWarning, msg + ": the stream is copied with its headers as they are");
    // The failed colour step is freed and removed, so the chain goes on from the filter before it.
    ff::codec.av_bsf_free(&AOst.bsfs.back());
    AOst.bsfs.pop_back();
  }
  // The muxer must see what the chain produces (e.g. changed extra data).
  if (!AOst.bsfs.empty()) {
    ff::codec.avcodec_parameters_copy(AOst.st->codecpar, AOst.bsfs.back()->par_out);
    AOst.st->time_base = AOst.bsfs.back()->time_base_out;
  }
}

// Builds the video filter graph from a probe frame shaped like the decoder's output and gives the
// encoder the sink's size, aspect ratio and frame rate; does nothing while the decoder lacks a
// size or pixel format.
void TCustomFFmpeg::PrepareVideoFilters(TAVOutputStream &AOst) {
  TAVInputStream &ist = Fist_table[AOst.source_index];
  const AVCodecContext *dec = ist.dec;
  if (dec->width <= 0 || dec->height <= 0 || dec->pix_fmt == AV_PIX_FMT_NONE) return;
  // The graph is built from what the decoder will give, before the encoder opens, so that
  // the encoder takes the size, shape and rate the filters make (scale, pad, crop, fps).
  ff::FramePtr probe(ff::util.av_frame_alloc());
  if (!probe) throw FFmpegException("av_mallocz fail");
  probe->width = dec->width;
  probe->height = dec->height;
  probe->format = dec->pix_fmt;
  probe->sample_aspect_ratio =
      ist.st->sample_aspect_ratio.num ? ist.st->sample_aspect_ratio : dec->sample_aspect_ratio;
  if (ConfigureVideoFilters(ist, AOst, probe.get()) < 0)
    throw FFmpegException("Error opening filters!");
  AVCodecContext *enc = AOst.enc;
  const int w = ff::filter.av_buffersink_get_w(ist.out_video_filter);
  const int h = ff::filter.av_buffersink_get_h(ist.out_video_filter);
  const AVRational sar = ff::filter.av_buffersink_get_sample_aspect_ratio(ist.out_video_filter);
  // A valid sink aspect ratio is taken as it is; without one, a changed size falls back to square
  // pixels, and an unchanged size keeps the encoder's ratio.
  if (sar.num > 0 && sar.den > 0)
    enc->sample_aspect_ratio = sar;
  else if (w != enc->width || h != enc->height)
    enc->sample_aspect_ratio = AVRational{1, 1};
  AOst.st->sample_aspect_ratio = enc->sample_aspect_ratio;
  enc->width = w;
  enc->height = h;
  AVRational in = ist.st->avg_frame_rate;
  if (in.num <= 0 || in.den <= 0) in = ist.st->r_frame_rate;
  const AVRational out = ff::filter.av_buffersink_get_frame_rate(ist.out_video_filter);
  // The encoder's rate changes only when the filters change it: a 30000/1001 source through fps=25
  // gives a framerate of 25 and a time base of 1/25.
  if (out.num > 0 && out.den > 0 && av_cmp_q(in, out) != 0) {
    enc->framerate = out;
    enc->time_base = av_inv_q(out);
  }
}

// Opens the encoder of every stream that needs one, once per join set, in table order; each
// success is recorded so that CloseCodecs can close it.
void TCustomFFmpeg::OpenEncoders() {
  for (TAVOutputStream &ost : Fost_table) {
    if (!ost.encoding_needed || (FJoinMode && ost.file_index > 0)) continue;
    const TOutputStreamSetup &setup = Foutput_files[ost.file_index]->streams[ost.index];
    const AVMediaType type = ost.enc->codec_type;
    // A codec chosen in the setup wins over the default encoder for the codec id.
    const AVCodec *codec =
        setup.codec ? setup.codec : ff::codec.avcodec_find_encoder(ost.enc->codec_id);
    if (!codec) {
      ReportStreamMapping();
      std::string msg =
          Format("Encoder (codec id %d) not found for output stream #%d.%d (%s)", ost.enc->codec_id,
                 ost.file_index, ost.index, MediaTypeToStr(type).c_str());
      EngineLog(llError, msg);
      throw FFmpegException(msg);
    }
    if (!EncodingPathReady(type))
      throw FFmpegException(
          Format("Encoding %s is not supported yet for output stream #%d.%d; use stream copy",
                 MediaTypeToStr(type).c_str(), ost.file_index, ost.index));
    // Subtitle headers, colour and video filters are prepared before opening, because the encoder
    // fixes its parameters when it opens; the filters are skipped when Fgraph is already set.
    if (type == AVMEDIA_TYPE_SUBTITLE) PrepareSubtitleEncoder(ost);
    if (type == AVMEDIA_TYPE_VIDEO) SetUpPictureColour(ost);
    if (type == AVMEDIA_TYPE_VIDEO && FEnableFilter && !Fgraph) PrepareVideoFilters(ost);
    AVDictionary *opts = nullptr;
    for (const auto &[name, value] : FPrivateOptions[type])
      ff::util.av_dict_set(&opts, name.c_str(), value.c_str(), 0);
    if (!ost.stats_file.empty() && std::strcmp(codec->name, "libx265") == 0) {
      // libx265 takes its passes through its own parameter list.
      const AVDictionaryEntry *given = ff::util.av_dict_get(opts, "x265-params", nullptr, 0);
      // Example: given "crf=20" in pass 1 with stats file ffmpeg2pass-0.log, the parameters become
      // "crf=20:pass=1:stats=ffmpeg2pass-0.log".
      std::string params = given ? std::string(given->value) + ":" : std::string();
      params += Format("pass=%d:stats=%s", (ost.enc->flags & AV_CODEC_FLAG_PASS1) ? 1 : 2,
                       ost.stats_file.c_str());
      ff::util.av_dict_set(&opts, "x265-params", params.c_str(), 0);
    } else if (!ost.stats_file.empty()) {
      ff::util.av_dict_set(&opts, "stats", ost.stats_file.c_str(), 0);
    }
    int ret = 0;
    // reason collects the library's messages while the encoder opens, for the error text below.
    TLibraryErrorCapture reason;
    if (CodecThreads > 0) ost.enc->thread_count = CodecThreads;
    {
      std::lock_guard<std::mutex> g(CodecLock());
      if (FJoinMode) ost.codec_id = ost.enc->codec_id;
      ret = ff::codec.avcodec_open2(ost.enc, codec, &opts);
    }
    // The options dictionary is freed whether opening succeeded or not; entries the encoder did
    // not take are dropped with it.
    ff::util.av_dict_free(&opts);
    if (ret < 0) {
      ReportStreamMapping();
      // The library says why (its own messages, else its error code).
      const std::string why = reason.Text().empty() ? ErrorCodeText(ret) : reason.Text();
      std::string msg = Format(
          "Error while opening encoder for output stream #%d.%d (%s) - maybe incorrect parameters "
          "such as "
          "bit_rate, rate, width or height. Please check error log message to find out more detail "
          "information.",
          ost.file_index, ost.index, MediaTypeToStr(type).c_str()) + " " + codec->name + ": " + why;
      EngineLog(llError, msg);
      throw FFmpegException(msg);
    }
    // Encoders are inserted at the front, so CloseCodecs closes them in the reverse of their
    // opening order.
    FEncoderList.insert(FEncoderList.begin(), &ost);
    Fextra_size += ost.enc->extradata_size;
    // The stream's parameters and time base come from the opened encoder, since opening can fill
    // in extradata or change the time base.
    ff::codec.avcodec_parameters_from_context(ost.st->codecpar, ost.enc);
    ost.st->time_base = ost.enc->time_base;
    if (type == AVMEDIA_TYPE_VIDEO)
      ost.pictures_ahead = PicturesAhead(ost.enc->width, ost.enc->height, ost.enc->pix_fmt);
    if (type == AVMEDIA_TYPE_AUDIO) {
      // Audio gets a sample FIFO in the encoder's sample format and channel count, with room for
      // 1024 samples at the start.
      ost.fifo =
          ff::util.av_audio_fifo_alloc(ost.enc->sample_fmt, ost.enc->ch_layout.nb_channels, 1024);
      if (!ost.fifo) throw FFmpegException("av_fifo_alloc fail");
    }
  }
}

void TCustomFFmpeg::PrepareSubtitleEncoder(TAVOutputStream &AOst) {
  // Text encoders take their styles from the script header the source's decoder makes,
  // so that decoder is opened now (opening it again later does nothing).
  TAVInputStream &ist = Fist_table[AOst.source_index];
  if (!ff::codec.avcodec_is_open(ist.dec)) {
    const AVCodec *dec = ff::codec.avcodec_find_decoder(ist.st->codecpar->codec_id);
    if (dec) {
      std::lock_guard<std::mutex> g(CodecLock());
      (void)ff::codec.avcodec_open2(ist.dec, dec, nullptr);
    }
  }
  AVCodecContext *enc = AOst.enc;
  // Subtitle encoders count time in milliseconds.
  enc->time_base = AVRational{1, 1000};
  if (ist.dec->subtitle_header && ist.dec->subtitle_header_size > 0 && !enc->subtitle_header) {
    // The header copy gets one extra zeroed byte, so it always ends in a zero; an encoder that
    // already has a header keeps it.
    enc->subtitle_header =
        static_cast<uint8_t *>(ff::util.av_mallocz(ist.dec->subtitle_header_size + 1));
    if (!enc->subtitle_header) throw FFmpegException("av_mallocz fail");
    std::memcpy(enc->subtitle_header, ist.dec->subtitle_header, ist.dec->subtitle_header_size);
    enc->subtitle_header_size = ist.dec->subtitle_header_size;
  }
  // Picture subtitles take the decoder's canvas size when the encoder has none.
  if (ist.dec->width > 0 && enc->width == 0) {
    enc->width = ist.dec->width;
    enc->height = ist.dec->height;
  }
}

// Opens the decoder of every input stream marked decoding_needed, preferring a decoder chosen for
// that table position in Finput_codecs.
void TCustomFFmpeg::OpenDecoders() {
  for (int i = 0; i < static_cast<int>(Fist_table.size()); ++i) {
    TAVInputStream &ist = Fist_table[i];
    if (!ist.decoding_needed) continue;
    const AVCodec *codec = i < static_cast<int>(Finput_codecs.size()) ? Finput_codecs[i] : nullptr;
    if (!codec) codec = ff::codec.avcodec_find_decoder(ist.st->codecpar->codec_id);
    const std::string typeName = MediaTypeToStr(ist.st->codecpar->codec_type);
    if (!codec) {
      ReportStreamMapping();
      std::string msg =
          Format("Decoder (codec id %d) not found for input stream #%d.%d (%s)",
                 ist.st->codecpar->codec_id, ist.file_index, ist.index, typeName.c_str());
      EngineLog(llError, msg);
      throw FFmpegException(msg);
    }
    // A positive CodecThreads sets the thread count for decoders and encoders alike.
    if (CodecThreads > 0) ist.dec->thread_count = CodecThreads;
    int ret = 0;
    {
      std::lock_guard<std::mutex> g(CodecLock());
      ret = ff::codec.avcodec_open2(ist.dec, codec, nullptr);
    }
    if (ret < 0) {
      ReportStreamMapping();
      std::string msg = Format("Error while opening decoder for input stream #%d.%d (%s)",
                               ist.file_index, ist.index, typeName.c_str());
      EngineLog(llError, msg);
      throw FFmpegException(msg);
    }
    // Decoders also go to the front of their list, so they are closed in reverse order too.
    FDecoderList.insert(FDecoderList.begin(), &ist);
  }
}

// Sets each input stream's starting clock: with a known average rate it starts early by the
// decoder's reorder delay, so has_b_frames 2 at 25 fps gives -2*1000000/25 = -80000 µs.
void TCustomFFmpeg::InitInputClocks() {
  for (TAVInputStream &ist : Fist_table) {
    AVRational fr = ist.st->avg_frame_rate;
    if (fr.num && fr.den)
      ist.pts = -std::llround(ist.dec->has_b_frames * 1000000.0 * fr.den / fr.num);
    else
      ist.pts = 0;
    // next_pts stays unknown until the first timestamp arrives, and every stream is flagged
    // is_start.
    ist.next_pts = AV_NOPTS_VALUE;
    ist.is_start = 1;
  }
}

// Copies container tags along each metadata map after checking both file indexes, never replacing
// tags already on the output; without maps the first input's tags are carried instead.
void TCustomFFmpeg::ApplyMetadataMaps() {
  for (const TAVMetaDataMap &m : Fmeta_data_maps) {
    if (m.out_file < 0 || m.out_file >= Fnb_output_files) {
      ReportStreamMapping();
      std::string msg = Format("Invalid output file index %d map_meta_data(%d,%d)", m.out_file,
                               m.out_file, m.in_file);
      EngineLog(llError, msg);
      throw FFmpegException(msg);
    }
    if (m.in_file < 0 || m.in_file >= Fnb_input_files) {
      ReportStreamMapping();
      std::string msg = Format("Invalid input file index %d map_meta_data(%d,%d)", m.in_file,
                               m.out_file, m.in_file);
      EngineLog(llError, msg);
      throw FFmpegException(msg);
    }
    ff::util.av_dict_copy(&Foutput_files[m.out_file]->ctx->metadata,
                          Finput_files[m.in_file].ctx->metadata, AV_DICT_DONT_OVERWRITE);
  }
  if (Fmeta_data_maps.empty()) CarrySourceTags();
}

// Carries the first input's container tags, and its cover picture into audio outputs that can hold
// one: in the ASF header of a WMA file without video, or as a METADATA_BLOCK_PICTURE comment in
// Vorbis-comment formats.
void TCustomFFmpeg::CarrySourceTags() {
  if (Fnb_input_files <= 0) return;
  const AVFormatContext *ic = Finput_files[0].ctx;
  // In join mode only the first output file is handled; with no output files the loop does not
  // run.
  const int outputs = FJoinMode ? std::min(1, Fnb_output_files) : Fnb_output_files;
  for (int k = 0; k < outputs; ++k) {
    AVFormatContext *oc = Foutput_files[k]->ctx;
    // Tags given by the options (the row's title, a date) come first.
    CarryContainerTags(&oc->metadata, ic->metadata);
    bool hasAudio = false, hasVideo = false;
    for (unsigned i = 0; i < oc->nb_streams; ++i) {
      hasAudio = hasAudio || oc->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
      hasVideo = hasVideo || oc->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    }
    const AVStream *cover = SourceCover();
    // A cover goes only to outputs with sound, and only when the source has a cover picture with
    // data.
    if (!hasAudio || !cover || cover->attached_pic.size <= 0) continue;
    // A WMA song's cover goes into its header once the file is written (FinishOutputs).
    if (!hasVideo && IsAsfFormat(oc->oformat)) {
      Foutput_files[k]->asf_cover =
          AsfPictureOf(cover->attached_pic.data, static_cast<size_t>(cover->attached_pic.size),
                       cover->codecpar->codec_id);
      continue;
    }
    if (!HoldsVorbisComments(oc->oformat)) continue;
    const std::string comment =
        VorbisCoverComment(cover->attached_pic.data, cover->attached_pic.size,
                           cover->codecpar->codec_id, cover->codecpar->width,
                           cover->codecpar->height);
    // An empty comment adds nothing, and a picture comment already on the output is kept.
    if (!comment.empty())
      ff::util.av_dict_set(&oc->metadata, "METADATA_BLOCK_PICTURE", comment.c_str(),
                           AV_DICT_DONT_OVERWRITE);
  }
}

// Copies every input's chapters into each handled output, shifted by the start time and clipped to
// the recording time.
void TCustomFFmpeg::CopyChapters() {
  const int outputs = FJoinMode ? std::min(1, Fnb_output_files) : Fnb_output_files;
  for (int i = 0; i < Fnb_input_files; ++i) {
    AVFormatContext *is = Finput_files[i].ctx;
    if (is->nb_chapters == 0) continue;
    for (int j = 0; j < outputs; ++j) {
      AVFormatContext *os = Foutput_files[j]->ctx;
      for (unsigned c = 0; c < is->nb_chapters; ++c) {
        AVChapter *in = is->chapters[c];
        // Example: start time 10 s, offset 0, chapter time base 1/1000: tsOff is 10000; with no
        // recording time a chapter 5000-15000 becomes 0-5000, and one ending before 10000 is
        // skipped.
        int64_t tsOff = ff::util.av_rescale_q(Fstart_time - Finput_files_ts_offset[i],
                                              AV_TIME_BASE_Q, in->time_base);
        int64_t rt = Frecording_time == INT64_MAX
                         ? INT64_MAX
                         : ff::util.av_rescale_q(Frecording_time, AV_TIME_BASE_Q, in->time_base);
        if (in->end < tsOff) continue;
        // The first chapter starting after the recorded span ends the loop over this input's
        // chapters for this output.
        if (rt != INT64_MAX && in->start > rt + tsOff) break;
        // The chapter array grows by one entry at a time; the grown array is stored before the
        // chapter is allocated, so a failure leaves the output's count and array consistent.
        AVChapter **grown = static_cast<AVChapter **>(
            ff::util.av_realloc(os->chapters, sizeof(AVChapter *) * (os->nb_chapters + 1)));
        if (!grown) throw FFmpegException("av_realloc fail");
        os->chapters = grown;
        AVChapter *out = static_cast<AVChapter *>(ff::util.av_mallocz(sizeof(AVChapter)));
        if (!out) throw FFmpegException("av_mallocz fail");
        out->id = in->id;
        out->time_base = in->time_base;
        out->start = std::max<int64_t>(0, in->start - tsOff);
        out->end = std::min(rt, in->end - tsOff);
        ff::util.av_dict_copy(&out->metadata, in->metadata, 0);
        os->chapters[os->nb_chapters++] = out;
      }
    }
  }
}

// States colour in the headers first, then opens the bitstream filters on those parameters, then
// has each muxer write its header with the options set below; this order lets the filters see the
// rewritten headers.
void TCustomFFmpeg::WriteHeaders() {
  const int outputs = FJoinMode ? std::min(1, Fnb_output_files) : Fnb_output_files;
  for (TAVOutputStream &ost : Fost_table)
    if (ost.header_colour) StateExtradataColour(ost.st->codecpar, *ost.header_colour);
  for (TAVOutputStream &ost : Fost_table)
    if (!(FJoinMode && ost.file_index > 0))
      OpenBitstreamFilters(ost, Foutput_files[ost.file_index]->streams[ost.index]);
  for (int i = 0; i < outputs; ++i) {
    AVFormatContext *oc = Foutput_files[i]->ctx;
    AVDictionary *opts = nullptr;
    // Preload is given in microseconds: 0.5 s becomes 500000.
    ff::util.av_dict_set_int(&opts, "preload", static_cast<int64_t>(Fmux_preload * 1000000), 0);
    // MP4-family files start playing before they are fully read only with the index in
    // front: the muxer moves it there itself when the file is finished. It reads the file
    // back by its name for that, so outputs written through a stream of the caller keep
    // the index at the end.
    if (!Foutput_files[i]->io && oc->oformat->priv_class &&
        ff::util.av_opt_find(const_cast<const AVClass **>(&oc->oformat->priv_class), "movflags",
                             nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
      ff::util.av_dict_set(&opts, "movflags", "+faststart", 0);
    // ID3v2.3 with UTF-16 texts: the version older players and car radios read, Chinese
    // tags included (2.4's UTF-8 shows as garbage there). AIFF files get the same tags.
    if (oc->oformat->priv_class) {
      auto has = [&](const char *AName) {
        return ff::util.av_opt_find(const_cast<const AVClass **>(&oc->oformat->priv_class), AName,
                                    nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
      };
      // id3v2_version is set for every muxer that has that option, write_id3v2 only for AIFF.
      if (has("id3v2_version")) ff::util.av_dict_set(&opts, "id3v2_version", "3", 0);
      if (has("write_id3v2") && std::strcmp(oc->oformat->name, "aiff") == 0)
        ff::util.av_dict_set(&opts, "write_id3v2", "1", 0);
    }
    // Options the muxer did not take remain in the dictionary and are freed with it.
    int ret = ff::format.avformat_write_header(oc, &opts);
    ff::util.av_dict_free(&opts);
    if (ret < 0) {
      ReportStreamMapping();
      std::string msg =
          Format("Could not write header for output file #%d (incorrect codec parameters ?)", i);
      EngineLog(llError, msg);
      throw FFmpegException(msg);
    }
  }
}

// Dumps every handled output's format, then, unless verbose is negative, logs each output stream's
// source and its sync stream when that differs from the source.
void TCustomFFmpeg::ReportStreamMapping() {
  const int outputs = FJoinMode ? std::min(1, Fnb_output_files) : Fnb_output_files;
  for (int i = 0; i < outputs; ++i) {
    AVFormatContext *oc = Foutput_files[i]->ctx;
    ff::format.av_dump_format(oc, i, oc->url, 1);
  }
  if (Fverbose < 0) return;
  EngineLog(llVerbose, "Stream mapping:");
  for (const TAVOutputStream &ost : Fost_table) {
    const TAVInputStream &src = Fist_table[ost.source_index];
    // In join mode every stream is reported as going to output file 0.
    EngineLogF(llVerbose, "  Stream #%d.%d -> #%d.%d (%s)", src.file_index, src.index,
               FJoinMode ? 0 : ost.file_index, ost.index,
               MediaTypeToStr(ost.enc->codec_type).c_str());
    if (ost.sync_ist && ost.sync_ist != &src)
      EngineLogF(llVerbose, " [sync #%d.%d (%s)]", ost.sync_ist->file_index, ost.sync_ist->index,
                 MediaTypeToStr(ost.sync_ist->st->codecpar->codec_type).c_str());
  }
}

void TCustomFFmpeg::CloseCodecs() {
  // The encoders' threads end before their encoders close: drained at the end, or still
  // in their encoder after a stop or a failure elsewhere.
  StopEncodeWorkers();
  for (TAVOutputStream *ost : FEncoderList) {
    // The pass-2 statistics buffer is freed before its encoder closes.
    ff::util.av_freep(&ost->enc->stats_in);
    // Each close takes the shared codec lock, as opening did.
    std::lock_guard<std::mutex> g(CodecLock());
    ff::codec.avcodec_close(ost->enc);
  }
  FEncoderList.clear();
  for (TAVInputStream *ist : FDecoderList) {
    std::lock_guard<std::mutex> g(CodecLock());
    ff::codec.avcodec_close(ist->dec);
  }
  FDecoderList.clear();
}

// Frees what the run tables own (frames, bitstream filters, log files, FIFOs, scalers and
// resamplers) and empties the tables, so a later run builds them anew.
void TCustomFFmpeg::ReleaseRunTables() {
  ReleaseEncodeState();
  for (TAVInputStream &ist : Fist_table)
    if (ist.decoded_frame) ff::util.av_frame_free(&ist.decoded_frame);
  Fist_table.clear();
  Ffile_table.clear();
  for (TAVOutputStream &ost : Fost_table) {
    for (AVBSFContext *&b : ost.bsfs) ff::codec.av_bsf_free(&b);
    if (ost.logfile) std::fclose(ost.logfile);
    if (ost.fifo) ff::util.av_audio_fifo_free(ost.fifo);
    if (ost.pict_tmp) ff::util.av_frame_free(&ost.pict_tmp);
    for (AVFrame *&f : ost.pict_spare) ff::util.av_frame_free(&f);
    ost.pict_spare.clear();
    if (ost.last_picture) ff::util.av_frame_free(&ost.last_picture);
    if (ost.img_resample_ctx) ff::scale.sws_freeContext(ost.img_resample_ctx);
    if (ost.resample) ff::resample.swr_free(&ost.resample);
    ff::util.av_channel_layout_uninit(&ost.resample_in_layout);
  }
  Fost_table.clear();
  Fno_packet.clear();
  Fno_packet_count = 0;
}
