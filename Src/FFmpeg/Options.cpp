// Option table and parser: SetOption, the direct setters, codec lookup by name.
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "../FFmpegLoader/FFmpegLoader.h"
#include "FFmpeg.h"

using namespace engine;

namespace {

// Trims, then parses base 10 and rejects a blank value, trailing characters, an overflow, or
// anything outside the 32-bit range: "  42 " gives 42, while "42x" and "3000000000" throw. The
// message quotes the untrimmed text.
int StrToInt(const std::string &AValue) {
  const std::string v = Trim(AValue);
  char *end = nullptr;
  // strtoll sets errno only on overflow and never clears it, so a leftover ERANGE from an earlier
  // call would wrongly reject a good number.
  errno = 0;
  long long r = std::strtoll(v.c_str(), &end, 10);
  // strtoll on an empty string returns 0 with end at the terminator, so without the empty check a
  // blank value would be read as 0.
  if (v.empty() || *end != '\0' || errno == ERANGE || r < INT32_MIN || r > INT32_MAX)
    throw FFmpegException("'" + AValue + "' is not a valid integer value");
  return static_cast<int>(r);
}

// Works like StrToInt but without the 32-bit range check. Only ERANGE from strtoll limits the
// result, so "5000000000" is accepted.
int64_t StrToInt64(const std::string &AValue) {
  const std::string v = Trim(AValue);
  char *end = nullptr;
  errno = 0;
  long long r = std::strtoll(v.c_str(), &end, 10);
  if (v.empty() || *end != '\0' || errno == ERANGE)
    throw FFmpegException("'" + AValue + "' is not a valid integer value");
  return r;
}

// Accepts any strtod syntax, such as "2.5", "1e3" or "-0.25", and narrows the result to float. A
// blank value or trailing text throws, as in the integer parsers.
float StrToFloat(const std::string &AValue) {
  const std::string v = Trim(AValue);
  char *end = nullptr;
  double r = std::strtod(v.c_str(), &end);
  if (v.empty() || *end != '\0')
    throw FFmpegException("'" + AValue + "' is not a valid floating point value");
  return static_cast<float>(r);
}

// Only the exact text "0" means off, so "false", "", " 0" and "00" all turn the flag on.
bool BoolValue(const std::string &AValue) {
  return AValue != "0";
}

// Reads a C integer literal (decimal, 0x hexadecimal, leading-zero octal) at p.
int ReadCInt(const char *&p) {
  char *end = nullptr;
  // Base 0 lets strtol pick the base from the prefix: "0x10" gives 16 and "010" gives 8. With no
  // digits, end stays at p and the result is 0, so callers then step over whatever single
  // character follows.
  long r = std::strtol(p, &end, 0);
  p = end;
  return static_cast<int>(r);
}

}  // namespace

// Restores every setting to its default. INT64_MAX in Frecording_time means no time limit, because
// OpenOutputFiles caps the expected source length only when the value differs from it. INT32_MAX
// in each Fmax_frames entry means no frame limit, which FinishOutputs checks when judging a source
// that ended early.
void TCustomFFmpeg::ResetSettings() {
  Flast_asked_format.clear();
  Fpgmyuv_compatibility_hack = 0;
  Floop_input = false;
  Floop_output = -1;
  Fopt_programid = 0;
  Fmetadata.clear();
  Frecording_timestamp = 0;
  Flimit_filesize = 0;
  Fstart_time = 0;
  Frecording_time = INT64_MAX;
  Finput_ts_offset = 0;
  Fpending_ts_scale.fill(0);
  FTotalOutputDuration = -1;
  Fframe_width = Fframe_height = 0;
  Fframe_aspect_ratio = 0;
  Fframe_rotation = 0;
  Fframe_size_from_source = Fframe_aspect_from_source = false;
  Fframe_pix_fmt = -1;
  Fframe_pix_fmt_from_source = false;
  Fframe_topBand = Fframe_bottomBand = Fframe_leftBand = Fframe_rightBand = 0;
  Fframe_rate = AVRational{0, 0};
  Fvideo_qscale = 0;
  Fintra_matrix.clear();
  Finter_matrix.clear();
  Fvideo_rc_override_string.clear();
  Fvideo_disable = false;
  Fvideo_discard = 0;
  Fvideo_codec_name.clear();
  Fvideo_stream_copy = 0;
  Fvideo_codec_tag = 0;
  Fvideo_language.clear();
  Fsame_quality = Fdo_deinterlace = false;
  Ftop_field_first = -1;
  Fme_threshold = 0;
  Fintra_dc_precision = 8;
  Fqp_hist = false;
  Fvfilters.clear();
  Fintra_only = false;
  Fvideo_sync_method = -1;
  Fvideo_global_header = 0;
  Fforce_fps = false;
  Fvideo_channel = 0;
  Fvideo_standard.clear();
  Fdo_psnr = false;
  Fdo_pass = 0;
  Fpass_logfilename_prefix.clear();
  Fvstats_filename.clear();
  Fusing_vhook = false;
  Faudio_sample_rate = 44100;
  Faudio_channels = 2;
  Fchannel_layout = 0;
  Faudio_sample_fmt = -1;
  Faudio_qscale = -99999.0f;
  Faudio_disable = false;
  Faudio_codec_name.clear();
  Faudio_stream_copy = 0;
  Faudio_codec_tag = 0;
  Faudio_language.clear();
  Faudio_volume = 256;
  Faudio_loudnorm = false;
  Faudio_sync_method = 0;
  Faudio_drift_threshold = 0.1f;
  Fsubtitle_disable = false;
  Fsubtitle_codec_name.clear();
  Fsubtitle_stream_copy = 0;
  Fsubtitle_codec_tag = 0;
  Fsubtitle_language.clear();
  Fmux_preload = 0.5f;
  Fmux_max_delay = 0.7f;
  Fcopy_ts = Fopt_shortest = false;
  Fdts_delta_threshold = 10.0f;
  Fcopy_initial_nonkeyframes = 0;
  Frate_emu = Finput_sync = Fexit_on_error = false;
  for (int &m : Fmax_frames) m = INT32_MAX;
  Fdo_pkt_dump = Fdo_hex_dump = false;
  Fverbose = 1;
  Fthread_count = 0;
  Fsws_flags = 4;
  Fbit_buffer_size = 262144;
  Fstream_maps.clear();
  Fmeta_data_maps.clear();
  for (int &id : Fstreamid_map) id = 0;
  Fvideo_bitstream_filters.clear();
  Faudio_bitstream_filters.clear();
  Fsubtitle_bitstream_filters.clear();
  FHasCustomHook = FHasPostHooks = false;
  FFatalException = false;
  {
    // Only the fatal message is guarded by FStateLock; every other field here is reset without it.
    std::lock_guard<std::mutex> g(FStateLock);
    FFatalMessage.clear();
  }
}

// Returns microseconds. With ADuration the text is a span, so "1:30" gives 90000000 and "1.5"
// gives 1500000; otherwise it is read as a date. A negative library result or INT64_MIN throws,
// naming the option and the text.
int64_t TCustomFFmpeg::ParseTimeOrRaise(const std::string &AOpt, const std::string &AValue,
                                        bool ADuration) {
  int64_t t = 0;
  if (ff::util.av_parse_time(&t, AValue.c_str(), ADuration ? 1 : 0) < 0 || t == INT64_MIN)
    throw FFmpegException(Format("Invalid %s specification for %s: %s",
                                 ADuration ? "duration" : "date", AOpt.c_str(), AValue.c_str()));
  return t;
}

// Takes any name the table lacks, in a fixed order. First the chosen encoders' private options,
// then the option store, and last the muxer options. The first of these that accepts the name ends
// the search.
void TCustomFFmpeg::SetGeneric(const std::string &AName, const std::string &AValue) {
  // The store is allocated on first use with the current Fsws_flags.
  if (!OptionsAllocated()) (void)FOptions.Allocate(static_cast<int>(Fsws_flags));
  if (SetEncoderOption(AName, AValue)) return;
  // "b" is the video bit rate here (the audio one is "ab"); the store's "vb" route
  // sets it on the video context alone.
  if (FOptions.Set(AName == "b" ? "vb" : AName, AValue)) return;
  // Only a pair with both a name and a value reaches the muxer list; anything else is dropped
  // without an error.
  if (!AName.empty() && !AValue.empty()) FMuxerOptions.emplace_back(AName, AValue);
}

// Offers the option to the named video encoder, then the named audio encoder. The first one whose
// private class knows the name validates the value and stores the pair under its media type. It
// returns false when the name or value is empty, no encoder is named, or neither encoder knows the
// option. For that reason -vcodec or -acodec must be set before the encoder's own options.
bool TCustomFFmpeg::SetEncoderOption(const std::string &AName, const std::string &AValue) {
  if (AName.empty() || AValue.empty()) return false;
  const std::pair<const std::string *, AVMediaType> chosen[] = {
      {&Fvideo_codec_name, AVMEDIA_TYPE_VIDEO}, {&Faudio_codec_name, AVMEDIA_TYPE_AUDIO}};
  for (const auto &[codecName, type] : chosen) {
    if (codecName->empty()) continue;
    const AVCodec *c = ff::codec.avcodec_find_encoder_by_name(codecName->c_str());
    // An encoder without a private class has no private options to offer.
    if (c == nullptr || c->priv_class == nullptr) continue;
    if (!ff::util.av_opt_find(const_cast<AVClass **>(&c->priv_class), AName.c_str(), nullptr, 0,
                              AV_OPT_SEARCH_FAKE_OBJ))
      continue;
    // The value is tried on a context of that encoder, so a wrong one fails here and
    // not when the encoder opens.
    AVCodecContext *ctx = ff::codec.avcodec_alloc_context3(c);
    // The test context is freed before any throw, so a rejected value leaks nothing.
    const bool ok = ctx != nullptr && ctx->priv_data != nullptr &&
                    ff::util.av_opt_set(ctx->priv_data, AName.c_str(), AValue.c_str(), 0) >= 0;
    if (ctx != nullptr) ff::codec.avcodec_free_context(&ctx);
    if (!ok)
      throw FFmpegException(Format("Invalid value \"%s\" for option \"%s\" of encoder %s",
                                   AValue.c_str(), AName.c_str(), c->name));
    FPrivateOptions[type].emplace_back(AName, AValue);
    return true;
  }
  return false;
}

// An empty value leaves both fields unchanged. "copy" clears the name and sets the copy flag; any
// other text becomes the codec name.
void TCustomFFmpeg::SetCodecName(std::string &AName, int &ACopy, const std::string &AValue) {
  if (AValue.empty()) return;
  AName.clear();
  if (AValue == "copy")
    ACopy = 1;
  else
    AName = AValue;
}

// Expects exactly 64 comma-separated decimal coefficients, each cast to 16 bits; strtol skips
// spaces before each one. The error names the 0-based coefficient that a comma should follow.
// Because the matrix is zero-filled first, a failure leaves the values read so far followed by
// zeros.
void TCustomFFmpeg::ParseMatrix(std::vector<uint16_t> &AMatrix, const std::string &AValue) {
  AMatrix.assign(64, 0);
  const char *p = AValue.c_str();
  for (int i = 0; i < 64; ++i) {
    char *end = nullptr;
    AMatrix[i] = static_cast<uint16_t>(std::strtol(p, &end, 10));
    p = end;
    if (i < 63) {
      if (*p != ',')
        throw FFmpegException(
            Format("Syntax error in matrix \"%s\" at coeff %d", AValue.c_str(), i));
      ++p;
    }
  }
}

// Only the name before the first '=' is checked and stored, so "name=args" keeps "name". A value
// that starts with '=' is ignored. Any option other than vbsf and absf, which in the table means
// sbsf, goes to the subtitle list.
void TCustomFFmpeg::AddBitstreamFilter(const std::string &AOpt, const std::string &AValue) {
  if (!AValue.empty() && AValue[0] == '=') return;
  std::string name = AValue.substr(0, AValue.find('='));
  if (!ff::codec.av_bsf_get_by_name(name.c_str()))
    throw FFmpegException(Format("Unknown bitstream filter %s", Trim(AValue).c_str()));
  if (AOpt == "vbsf")
    Fvideo_bitstream_filters.push_back(name);
  else if (AOpt == "absf")
    Faudio_bitstream_filters.push_back(name);
  else
    Fsubtitle_bitstream_filters.push_back(name);
}

// ---- the option table ----
//
// One row per option the engine knows by name: what kind of value it takes, where the
// value goes (a field, or a step that checks and sets several), and the text it fails
// with. A name without a row is a codec or format option for the library's option store.

namespace {

// Apply switches on this kind to choose both the parser and which member-pointer alternative of
// the row's Where it reads.
enum class TOptionKind {
  Ignore,    // accepted and logged; nothing to do in this program
  Refuse,    // fails with the row's text
  Warn,      // logs the row's text as a warning
  On,        // sets the flag, whatever the value
  Bool,      // "0" is off, anything else on
  Int,       // a 32-bit integer
  Int64,     // a 64-bit integer
  Float,     // a floating point number
  Text,      // the text as given
  Duration,  // a time span, kept in microseconds
  Tag,       // a four-character code
  Call       // a step of its own
};

// Declared ahead because a step receives the row that called it, for its name and error text.
struct TOptionRow;
using TOptionStep = void (*)(TCustomFFmpeg &, const TOptionRow &, const std::string &);

// Where holds the member pointer or step that matches Kind; Apply reads it with std::get, so a
// mismatched pair would throw std::bad_variant_access. Error holds the failure text for Refuse,
// Tag and some Call rows, and the warning text for Warn rows.
struct TOptionRow {
  const char *Name;
  TOptionKind Kind;
  std::variant<std::monostate, bool TCustomFFmpeg::*, int TCustomFFmpeg::*,
               int64_t TCustomFFmpeg::*, float TCustomFFmpeg::*, std::string TCustomFFmpeg::*,
               uint32_t TCustomFFmpeg::*, TOptionStep>
      Where;
  const char *Error = nullptr;
};

}  // namespace

// Builds the rows, defines the steps they call, and looks up and applies a row. The builders below
// are the only way rows are made, and each pairs a kind with the member-pointer type Apply
// expects.
struct TOptionTable {
  using F = TCustomFFmpeg;
  using S = const std::string &;
  using R = const TOptionRow &;

  static TOptionRow Ignore(const char *AName) { return {AName, TOptionKind::Ignore, {}}; }
  static TOptionRow Refuse(const char *AName, const char *AError) {
    return {AName, TOptionKind::Refuse, {}, AError};
  }
  static TOptionRow Warn(const char *AName, const char *AText) {
    return {AName, TOptionKind::Warn, {}, AText};
  }
  // On and Bool share the bool alternative. On ignores the value, so "-copyts 0" still turns
  // copying on.
  static TOptionRow On(const char *AName, bool F::*AField) {
    return {AName, TOptionKind::On, AField};
  }
  static TOptionRow Bool(const char *AName, bool F::*AField) {
    return {AName, TOptionKind::Bool, AField};
  }
  static TOptionRow Int(const char *AName, int F::*AField) {
    return {AName, TOptionKind::Int, AField};
  }
  static TOptionRow Int64(const char *AName, int64_t F::*AField) {
    return {AName, TOptionKind::Int64, AField};
  }
  static TOptionRow Float(const char *AName, float F::*AField) {
    return {AName, TOptionKind::Float, AField};
  }
  static TOptionRow Text(const char *AName, std::string F::*AField) {
    return {AName, TOptionKind::Text, AField};
  }
  // Shares the int64_t alternative with Int64; only the kind tells Apply to parse a time span
  // rather than a plain number.
  static TOptionRow Duration(const char *AName, int64_t F::*AField) {
    return {AName, TOptionKind::Duration, AField};
  }
  static TOptionRow Tag(const char *AName, uint32_t F::*AField, const char *AError) {
    return {AName, TOptionKind::Tag, AField, AError};
  }
  static TOptionRow Call(const char *AName, TOptionStep AStep, const char *AError = nullptr) {
    return {AName, TOptionKind::Call, AStep, AError};
  }

  // ---- the steps ----

  static void LogLevel(F &, R, S v) { GlobalLogger().OptLogLevel(v); }
  // The trailing underscore keeps the free Format function, which the other steps call, from being
  // hidden by a member of the same name.
  static void Format_(F &e, R, S v) { e.SetFormat(v); }
  // Same effect as SetRecordingTime: the limit also becomes the total output duration.
  static void RecordingTime(F &e, R r, S v) {
    e.Frecording_time = e.ParseTimeOrRaise(r.Name, v, true);
    e.FTotalOutputDuration = e.Frecording_time;
  }
  static void Timestamp(F &e, R r, S v) {
    // The date comes back in microseconds and is rounded to whole seconds, so 1500000 becomes 2.
    e.Frecording_timestamp = std::llround(e.ParseTimeOrRaise(r.Name, v, false) / 1000000.0);
  }
  // Reads "stream:scale", where the separator may be any single character: "1:0.5" sets stream 1
  // to 0.5, and "0x1:2" sets stream 1 to 2. A missing scale reads as 0. The index is checked only
  // after both parts are parsed.
  static void TsScale(F &e, R, S v) {
    const char *p = v.c_str();
    int stream = ReadCInt(p);
    if (*p) ++p;
    double scale = std::strtod(p, nullptr);
    if (stream < 0 || stream >= MAX_STREAMS)
      throw FFmpegException(Format("stream index over MAX_STREAMS(%d)", MAX_STREAMS));
    e.Fpending_ts_scale[stream] = scale;
  }
  static void Metadata(F &e, R, S v) {
    // Splits at the first '=', so "title=a=b" gives the key "title" and the value "a=b". An empty
    // key is passed on as is.
    size_t eq = v.find('=');
    if (eq == std::string::npos) throw FFmpegException("Missing =");
    e.SetMetadata(v.substr(0, eq), v.substr(eq + 1));
  }
  // At most MAX_STREAMS maps per file across FMaxFiles files. "0:1" maps file 0, stream 1 and
  // syncs to itself; "0:1:1:0" syncs to file 1, stream 0. "0:1:2" gives a sync stream of 0. The
  // indices are not range-checked here.
  static void Map(F &e, R, S v) {
    if (static_cast<int>(e.Fstream_maps.size()) >= MAX_STREAMS * e.FMaxFiles)
      throw FFmpegException(
          Format("Too many stream maps (at most %d)", MAX_STREAMS * e.FMaxFiles));
    TAVStreamMap m;
    const char *p = v.c_str();
    m.file_index = ReadCInt(p);
    if (*p) ++p;
    m.stream_index = ReadCInt(p);
    if (*p) {
      ++p;
      m.sync_file_index = ReadCInt(p);
      if (*p) ++p;
      m.sync_stream_index = ReadCInt(p);
    } else {
      m.sync_file_index = m.file_index;
      m.sync_stream_index = m.stream_index;
    }
    e.Fstream_maps.push_back(m);
  }
  // "0:1" sends metadata to output 0 from input 1; the list holds at most FMaxFiles entries.
  static void MapMetaData(F &e, R, S v) {
    if (static_cast<int>(e.Fmeta_data_maps.size()) >= e.FMaxFiles)
      throw FFmpegException(Format("Too many metadata maps (at most %d)", e.FMaxFiles));
    TAVMetaDataMap m;
    const char *p = v.c_str();
    m.out_file = ReadCInt(p);
    if (*p) ++p;
    m.in_file = ReadCInt(p);
    e.Fmeta_data_maps.push_back(m);
  }
  // Fmax_frames is indexed by the media type's value, so it needs slots at least up to
  // AVMEDIA_TYPE_DATA.
  template <AVMediaType T>
  static void MaxFrames(F &e, R, S v) {
    e.Fmax_frames[T] = StrToInt(v);
  }
  // A parsed value of zero or less is dropped without an error by the setter; only text that is
  // not a number throws.
  static void SampleRate(F &e, R, S v) { e.SetAudioSampleRate(StrToInt(v)); }
  static void Channels(F &e, R, S v) { e.SetAudioChannels(StrToInt(v)); }
  static void Pass(F &e, R r, S v) {
    // Text that is not a number throws StrToInt's message, not the row's pass text.
    int p = StrToInt(v);
    if (p != 1 && p != 2) throw FFmpegException(r.Error);
    e.Fdo_pass = p;
  }
  // The value is ignored. The name is built from the program folder and the local time, so
  // 14:05:09 gives "vstats_140509.log", and two calls in the same second give the same name.
  static void VStats(F &e, R, S) {
    std::time_t now = std::time(nullptr);
    std::tm lt{};
    localtime_r(&now, &lt);
    char hms[16];
    std::strftime(hms, sizeof hms, "%H%M%S", &lt);
    e.Fvstats_filename = Format("%svstats_%s.log", ProgramFolder().c_str(), hms);
  }
  // Strips the first matching "pal-", "ntsc-" or "film-" prefix into the norm without its dash, so
  // "pal-dvd" passes "dvd" and "pal". A bare "dvd" passes an empty norm along with "ntsc".
  static void Target(F &e, R, S v) {
    std::string t = Trim(v), norm;
    for (const char *p : {"pal-", "ntsc-", "film-"}) {
      std::string pre(p);
      if (t.compare(0, pre.size(), pre) == 0) {
        norm = pre.substr(0, pre.size() - 1);
        t = t.substr(pre.size());
        break;
      }
    }
    e.ApplyTarget(t, norm, "ntsc");
  }
  template <void (F::*ANew)(TOutputFileSetup &)>
  static void NewStream(F &e, R r, S) {
    // The stream goes to the most recently added output file, so an output must be added before
    // -newvideo, -newaudio or -newsubtitle.
    if (e.Fnb_output_files <= 0) throw FFmpegException(r.Error);
    (e.*ANew)(*e.Foutput_files[e.Fnb_output_files - 1]);
  }
  // "2:33" sets the id of output stream 2 to 33. A missing colon, an empty index or an empty value
  // throws the syntax message. Because the split is at the first colon, "1:2:3" fails in StrToInt.
  static void StreamId(F &e, R r, S v) {
    size_t c = v.find(':');
    if (c == std::string::npos || c == 0 || c + 1 >= v.size())
      throw FFmpegException(
          Format("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"",
                 v.c_str(), r.Name));
    int index = StrToInt(v.substr(0, c));
    int id = StrToInt(v.substr(c + 1));
    if (index < 0 || index >= MAX_STREAMS)
      throw FFmpegException(Format("Invalid stream index %d for option \"%s\", must be 0 to %d",
                                   index, r.Name, MAX_STREAMS - 1));
    e.Fstreamid_map[index] = id;
  }
  static void BitstreamFilter(F &e, R r, S v) { e.AddBitstreamFilter(r.Name, v); }
  static void Preset(F &e, R r, S v) { e.ApplyPreset(r.Name, v); }
  static void BitRate(F &e, R r, S v) {
    // The first letter picks the type: "ab" is audio, while "b" and "vb" are video.
    e.SetBitRate(r.Name[0] == 'a' ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO, v);
  }
  static void FrameRate(F &e, R r, S v) {
    // An empty value keeps the current rate; "25" and "30000/1001" are both accepted by the
    // library parser.
    if (v.empty()) return;
    AVRational rate{0, 0};
    if (ff::util.av_parse_video_rate(&rate, v.c_str()) < 0) throw FFmpegException(r.Error);
    e.Fframe_rate = rate;
  }
  static void FrameSize(F &e, R r, S v) {
    if (v.empty()) return;
    int w = 0, h = 0;
    // "640x480" gives 640 by 480. Clearing the from-source flag makes this size win over the
    // input's.
    if (ff::util.av_parse_video_size(&w, &h, v.c_str()) < 0) throw FFmpegException(r.Error);
    e.Fframe_width = w;
    e.Fframe_height = h;
    e.Fframe_size_from_source = false;
  }
  // "16:9" gives about 1.7778 and "1.3333" is read directly. A zero or negative denominator, a
  // zero or text that is not a number all leave the ratio at 0, which throws.
  static void Aspect(F &e, R r, S v) {
    double ratio = 0;
    size_t c = v.find(':');
    if (c != std::string::npos) {
      int x = std::atoi(v.substr(0, c).c_str());
      int y = std::atoi(v.substr(c + 1).c_str());
      if (y > 0) ratio = static_cast<double>(x) / y;
    } else {
      ratio = std::atof(v.c_str());
    }
    if (ratio == 0) throw FFmpegException(r.Error);
    e.Fframe_aspect_ratio = static_cast<float>(ratio);
    e.Fframe_aspect_from_source = false;
  }
  static void PixelFormat(F &e, R, S v) {
    // "list" only logs the known names and leaves the format unchanged.
    if (v == "list") {
      EngineLog(llInfo, "Pixel formats:");
      for (int i = 0; i < AV_PIX_FMT_NB; ++i)
        if (const char *name = ff::util.av_get_pix_fmt_name(static_cast<AVPixelFormat>(i)))
          EngineLog(llInfo, name);
      return;
    }
    AVPixelFormat f = ff::util.av_get_pix_fmt(v.c_str());
    if (f == AV_PIX_FMT_NONE)
      throw FFmpegException(Format("Unknown pixel format requested: %s", v.c_str()));
    e.Fframe_pix_fmt = f;
    e.Fframe_pix_fmt_from_source = false;
  }
  // "list" logs the names. An unknown name yields the library's none value, -1, the same as after
  // ResetSettings.
  static void SampleFormat(F &e, R, S v) {
    if (v == "list") {
      EngineLog(llInfo, "Sample formats:");
      for (int i = 0; i < AV_SAMPLE_FMT_NB; ++i)
        if (const char *name = ff::util.av_get_sample_fmt_name(static_cast<AVSampleFormat>(i)))
          EngineLog(llInfo, name);
      return;
    }
    e.Faudio_sample_fmt = ff::util.av_get_sample_fmt(v.c_str());
  }
  // Cropping takes a band off the picture's edge; the band must leave some picture.
  static void CropBand(F &e, R r, int ABand) {
    // Non-positive bands do nothing. Each band is compared with the current height or width, so
    // with no frame size set any positive band throws. For example, with a height of 480, croptop
    // 16 leaves 464, and then cropbottom 464 throws. The side comes from the row's name, with
    // "cropright" as the fallback.
    if (ABand <= 0) return;
    const std::string side = r.Name;
    const bool vertical = side == "croptop" || side == "cropbottom";
    int &size = vertical ? e.Fframe_height : e.Fframe_width;
    if (ABand >= size) throw FFmpegException(r.Error);
    EngineLog(llWarning, "CropXXX is deprecated in favor of the crop avfilter");
    (side == "croptop"      ? e.Fframe_topBand
     : side == "cropbottom" ? e.Fframe_bottomBand
     : side == "cropleft"   ? e.Fframe_leftBand
                            : e.Fframe_rightBand) = ABand;
    // Shrinking the working size makes a later crop on the same axis be checked against what is
    // left.
    size -= ABand;
  }
  static void Crop(F &e, R r, S v) { CropBand(e, r, StrToInt(v)); }
  static void QScale(F &e, R r, S v) {
    float q = StrToFloat(v);
    // The accepted range is above 0 up to 255 inclusive: "0" throws while "255" passes.
    if (q <= 0 || q > 255) throw FFmpegException(r.Error);
    e.Fvideo_qscale = q;
  }
  // One step per media type, bound at compile time to that type's name and copy fields.
  template <std::string F::*Name, int F::*Copy>
  static void Codec(F &e, R, S v) {
    e.SetCodecName(e.*Name, e.*Copy, v);
  }
  static void Filters(F &e, R, S v) {
    // An empty value keeps the current chain; "vf" and "vfilters" share this step.
    if (!v.empty()) e.Fvfilters = v;
  }
  template <std::vector<uint16_t> F::*Matrix>
  static void Matrix_(F &e, R, S v) {
    e.ParseMatrix(e.*Matrix, v);
  }
  // Splits on '|' when the value has one, otherwise on spaces: "a b|c" gives "a b" and "c", while
  // "hook -x 1" gives three arguments. Empty pieces are skipped and at most 255 are kept. A
  // failure reports the row's text followed by the whole value.
  static void VHook(F &e, R r, S v) {
    const char sep = v.find('|') != std::string::npos ? '|' : ' ';
    std::vector<std::string> args;
    size_t pos = 0;
    while (pos <= v.size() && args.size() < 255) {
      size_t end = v.find(sep, pos);
      if (end == std::string::npos) end = v.size();
      if (end > pos) args.push_back(v.substr(pos, end - pos));
      pos = end + 1;
    }
    if (e.AddFrameHook(args) != 0) throw FFmpegException(r.Error + v);
  }

  // Built once on first call, since local static initialisation runs only once. Find keeps
  // pointers into this vector, so it must not change after it is built. Each name may appear in
  // only one row.
  static const std::vector<TOptionRow> &Rows() {
    static const char *const kCropVertical =
        "Vertical crop dimensions are outside the range of the original image.\n"
        "Remember to crop first and scale second.";
    static const char *const kCropHorizontal =
        "Horizontal crop dimensions are outside the range of the original image.\n"
        "Remember to crop first and scale second.";
    static const char *const kNoOutput = "At least one output file must be specified";
    static const std::vector<TOptionRow> kRows = {
        // Asked of the command line, meaningless here
        Ignore("L"), Ignore("h"), Ignore("version"), Ignore("formats"), Ignore("codecs"),
        Ignore("bsfs"), Ignore("protocols"), Ignore("filters"), Ignore("i"), Ignore("y"),
        Ignore("benchmark"),
        Call("loglevel", LogLevel),
        Warn("timelimit", "Warning: -timelimit not implemented on Windows"),
        Refuse("threads", "TODO: option - threads"),
        Refuse("padtop", "Please use vfilters=pad"), Refuse("padbottom", "Please use vfilters=pad"),
        Refuse("padleft", "Please use vfilters=pad"), Refuse("padright", "Please use vfilters=pad"),
        Refuse("padcolor", "Please use vfilters=pad"),

        // General and timing
        Call("f", Format_),
        Call("t", RecordingTime),
        Duration("ss", &F::Fstart_time),
        Duration("itsoffset", &F::Finput_ts_offset),
        Call("timestamp", Timestamp),
        Call("itsscale", TsScale),
        Int64("fs", &F::Flimit_filesize),
        Call("metadata", Metadata),
        Call("map", Map),
        Call("map_meta_data", MapMetaData),
        Call("dframes", MaxFrames<AVMEDIA_TYPE_DATA>),
        Call("vframes", MaxFrames<AVMEDIA_TYPE_VIDEO>),
        Call("aframes", MaxFrames<AVMEDIA_TYPE_AUDIO>),
        Bool("dump", &F::Fdo_pkt_dump), Bool("hex", &F::Fdo_hex_dump),
        Bool("re", &F::Frate_emu), Bool("loop_input", &F::Floop_input),
        Bool("shortest", &F::Fopt_shortest), Bool("isync", &F::Finput_sync),
        Bool("intra", &F::Fintra_only), Bool("vn", &F::Fvideo_disable),
        Bool("an", &F::Faudio_disable), Bool("loudnorm", &F::Faudio_loudnorm), Bool("sn", &F::Fsubtitle_disable),
        Bool("sameq", &F::Fsame_quality), Bool("deinterlace", &F::Fdo_deinterlace),
        Bool("psnr", &F::Fdo_psnr), Bool("qphist", &F::Fqp_hist),
        Bool("force_fps", &F::Fforce_fps),
        On("copyts", &F::Fcopy_ts),
        On("xerror", &F::Fexit_on_error),
        Call("ar", SampleRate),
        Call("ac", Channels),
        Int("loop_output", &F::Floop_output), Int("v", &F::Fverbose),
        Int("vsync", &F::Fvideo_sync_method), Int("async", &F::Faudio_sync_method),
        Int("vglobal", &F::Fvideo_global_header), Int("programid", &F::Fopt_programid),
        Int("copyinkf", &F::Fcopy_initial_nonkeyframes), Int("vdt", &F::Fvideo_discard),
        Int("me_threshold", &F::Fme_threshold), Int("top", &F::Ftop_field_first),
        Int("dc", &F::Fintra_dc_precision), Int("vc", &F::Fvideo_channel),
        Int("vol", &F::Faudio_volume),
        Float("adrift_threshold", &F::Faudio_drift_threshold),
        Float("dts_delta_threshold", &F::Fdts_delta_threshold),
        Float("aq", &F::Faudio_qscale),
        Float("muxdelay", &F::Fmux_max_delay),
        Float("muxpreload", &F::Fmux_preload),
        Text("tvstd", &F::Fvideo_standard),
        Text("rc_override", &F::Fvideo_rc_override_string),
        Text("passlogfile", &F::Fpass_logfilename_prefix),
        Call("pass", Pass, "pass number can be only 1 or 2"),
        Call("vstats", VStats),
        Text("vstats_file", &F::Fvstats_filename),
        Call("target", Target),
        Text("vlang", &F::Fvideo_language),
        Text("alang", &F::Faudio_language),
        Text("slang", &F::Fsubtitle_language),
        Call("newvideo", NewStream<&F::new_video_stream>, kNoOutput),
        Call("newaudio", NewStream<&F::new_audio_stream>, kNoOutput),
        Call("newsubtitle", NewStream<&F::new_subtitle_stream>, kNoOutput),
        Call("streamid", StreamId),
        Call("absf", BitstreamFilter), Call("vbsf", BitstreamFilter),
        Call("sbsf", BitstreamFilter),
        Call("apre", Preset), Call("vpre", Preset), Call("spre", Preset), Call("fpre", Preset),

        // Video and sound
        Call("b", BitRate), Call("vb", BitRate), Call("ab", BitRate),
        Call("r", FrameRate, "Incorrect frame rate"),
        Call("s", FrameSize, "Incorrect frame size"),
        Call("aspect", Aspect, "Incorrect aspect ratio specification."),
        Call("pix_fmt", PixelFormat),
        Call("sample_fmt", SampleFormat),
        Call("croptop", Crop, kCropVertical), Call("cropbottom", Crop, kCropVertical),
        Call("cropleft", Crop, kCropHorizontal), Call("cropright", Crop, kCropHorizontal),
        Call("qscale", QScale, "qscale must be > 0.0 and <= 255"),
        Call("vcodec", Codec<&F::Fvideo_codec_name, &F::Fvideo_stream_copy>),
        Call("acodec", Codec<&F::Faudio_codec_name, &F::Faudio_stream_copy>),
        Call("scodec", Codec<&F::Fsubtitle_codec_name, &F::Fsubtitle_stream_copy>),
        Tag("vtag", &F::Fvideo_codec_tag, "video tag parameter must be 4 chars"),
        Tag("atag", &F::Faudio_codec_tag, "audio tag parameter must be 4 chars"),
        Tag("stag", &F::Fsubtitle_codec_tag, "subtitle tag parameter must be 4 chars"),
        Call("vfilters", Filters), Call("vf", Filters),
        Call("intra_matrix", Matrix_<&F::Fintra_matrix>),
        Call("inter_matrix", Matrix_<&F::Finter_matrix>),
        Call("vhook", VHook, "Failed to add video hook function: "),
    };
    return kRows;
  }

  static const TOptionRow *Find(const std::string &AName) {
    // The string_view keys point at the rows' literal names, which live for the whole run. Lookup
    // is exact and case-sensitive, so "B" falls through to SetGeneric.
    static const std::unordered_map<std::string_view, const TOptionRow *> kByName = [] {
      std::unordered_map<std::string_view, const TOptionRow *> m;
      for (const TOptionRow &r : Rows()) {
        [[maybe_unused]] const bool added = m.emplace(r.Name, &r).second;
        // The assert exists only in debug builds; otherwise emplace keeps the first row of a
        // duplicated name.
        assert(added && "an option name has two rows");
      }
      return m;
    }();
    auto it = kByName.find(AName);
    return it == kByName.end() ? nullptr : it->second;
  }

  // Ignore rows only log their name, and Refuse rows throw their text whatever the value. Every
  // other kind parses the value into the field or hands it to its step, and parse errors
  // propagate.
  static void Apply(F &e, const TOptionRow &r, S v) {
    switch (r.Kind) {
      case TOptionKind::Ignore:
        return EngineLog(llInfo, std::string("Do nothing: option - ") + r.Name);
      case TOptionKind::Refuse:
        throw FFmpegException(r.Error);
      case TOptionKind::Warn:
        return EngineLog(llWarning, r.Error);
      case TOptionKind::On:
        e.*std::get<bool F::*>(r.Where) = true;
        return;
      case TOptionKind::Bool:
        e.*std::get<bool F::*>(r.Where) = BoolValue(v);
        return;
      case TOptionKind::Int:
        e.*std::get<int F::*>(r.Where) = StrToInt(v);
        return;
      case TOptionKind::Int64:
        e.*std::get<int64_t F::*>(r.Where) = StrToInt64(v);
        return;
      case TOptionKind::Float:
        e.*std::get<float F::*>(r.Where) = StrToFloat(v);
        return;
      case TOptionKind::Text:
        e.*std::get<std::string F::*>(r.Where) = v;
        return;
      case TOptionKind::Duration:
        e.*std::get<int64_t F::*>(r.Where) = e.ParseTimeOrRaise(r.Name, v, true);
        return;
      case TOptionKind::Tag: {
        if (v.size() != 4) throw FFmpegException(r.Error);
        // Packs the four bytes with the first character in the lowest byte, so "abcd" gives
        // 0x64636261. The last byte is widened to 32 bits before its shift, so a byte of 0x80 or
        // more is not shifted into the sign of an int.
        e.*std::get<uint32_t F::*>(r.Where) =
            static_cast<uint8_t>(v[0]) | static_cast<uint8_t>(v[1]) << 8 |
            static_cast<uint8_t>(v[2]) << 16 |
            static_cast<uint32_t>(static_cast<uint8_t>(v[3])) << 24;
        return;
      }
      case TOptionKind::Call:
        return std::get<TOptionStep>(r.Where)(e, r, v);
    }
  }
};

void TCustomFFmpeg::SetOption(const std::string &AName, const std::string &AValue) {
  // Named table options take precedence; any other name goes to the encoder, store and muxer chain
  // in SetGeneric.
  if (const TOptionRow *row = TOptionTable::Find(AName))
    TOptionTable::Apply(*this, *row, AValue);
  else
    SetGeneric(AName, AValue);
}

// When the store rejects the value, this returns quietly without a warning. Otherwise the context
// of that media type is read back, and a rate under 1000 such as "128" logs the bits-per-second
// warning.
void TCustomFFmpeg::SetBitRate(AVMediaType AType, const std::string &AValue) {
  if (!OptionsAllocated()) (void)FOptions.Allocate(static_cast<int>(Fsws_flags));
  if (!FOptions.Set(AType == AVMEDIA_TYPE_AUDIO ? "ab" : "vb", AValue)) return;
  const AVCodecContext *c = FOptions.avcodec_opts[AType];
  if (c && c->bit_rate < 1000)
    EngineLog(llWarning,
              "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not "
              "kbits/s");
}

void TCustomFFmpeg::SetBitRate(AVMediaType AType, int64_t ABitsPerSecond) {
  // A number such as 128000 becomes "128000", so both overloads go through the same store path and
  // warning.
  SetBitRate(AType, std::to_string(ABitsPerSecond));
}

void TCustomFFmpeg::SetCropBand(const char *ASide, int ABand) {
  // ASide must be one of the four crop option names: the row is needed for its error text, and
  // Find returns null for any other name.
  TOptionTable::CropBand(*this, *TOptionTable::Find(ASide), ABand);
}

// ---- direct setters ----

void TCustomFFmpeg::SetFormat(const std::string &AValue) {
  // An empty value keeps the format already asked for. "pgmyuv" is stored as image2 with the
  // compatibility flag set.
  if (AValue.empty()) return;
  if (AValue == "pgmyuv") {
    Flast_asked_format = "image2";
    Fpgmyuv_compatibility_hack = 1;
    EngineLog(llInfo, "pgmyuv format is deprecated, use image2");
  } else {
    Flast_asked_format = AValue;
  }
}

void TCustomFFmpeg::SetStartTime(int64_t AValueUs) {
  // AV_NOPTS_VALUE means leave the current start time unchanged.
  if (AValueUs != AV_NOPTS_VALUE) Fstart_time = AValueUs;
}

// As with -t, the limit is also the total output duration, and OpenOutputFiles caps the expected
// source length with it.
void TCustomFFmpeg::SetRecordingTime(int64_t AValueUs) {
  if (AValueUs == AV_NOPTS_VALUE) return;
  Frecording_time = AValueUs;
  FTotalOutputDuration = AValueUs;
}

// Like the setters below it, this silently ignores an out-of-range value instead of throwing.
void TCustomFFmpeg::SetProgramID(int AValue) {
  if (AValue >= 0) Fopt_programid = AValue;
}

void TCustomFFmpeg::SetAudioSampleRate(int AValue) {
  if (AValue > 0) Faudio_sample_rate = AValue;
}

void TCustomFFmpeg::SetAudioChannels(int AValue) {
  if (AValue > 0) Faudio_channels = AValue;
}

// The bands are applied top, bottom, left, right, each checked against what the earlier ones left.
// A throw leaves the earlier bands applied.
void TCustomFFmpeg::SetCropBands(int ATop, int ABottom, int ALeft, int ARight) {
  SetCropBand("croptop", ATop);
  SetCropBand("cropbottom", ABottom);
  SetCropBand("cropleft", ALeft);
  SetCropBand("cropright", ARight);
}

void TCustomFFmpeg::SetAudioVolume(int AValue) {
  if (AValue >= 0) Faudio_volume = AValue;
}

void TCustomFFmpeg::SetMuxMaxDelay(float AValue) {
  if (AValue > 0) Fmux_max_delay = AValue;
}

void TCustomFFmpeg::SetMuxPreload(float AValue) {
  if (AValue > 0) Fmux_preload = AValue;
}

// The number goes to the generic chain as decimal text and bypasses the table, so "ar" set here
// reaches the store rather than SetAudioSampleRate.
void TCustomFFmpeg::SetGenericOption(const std::string &AName, int64_t AValue) {
  SetGeneric(AName, std::to_string(AValue));
}

void TCustomFFmpeg::SetMetadata(const std::string &AKey, const std::string &AValue) {
  // Pairs are appended in order, and a repeated key is kept alongside the earlier one.
  Fmetadata.emplace_back(AKey, AValue);
}

// An empty name succeeds with AV_CODEC_ID_NONE. Otherwise the codec must exist, match AType, and
// be either not experimental or allowed by AStrict. Each failure returns false with its text in
// ALastErr.
bool TCustomFFmpeg::FindCodecByName(const std::string &AName, AVMediaType AType, bool AEncoder,
                                    int AStrict, AVCodecID &ACodecID, std::string &ALastErr) const {
  ACodecID = AV_CODEC_ID_NONE;
  if (AName.empty()) return true;
  const char *kind = AEncoder ? "encoder" : "decoder";
  const AVCodec *c = AEncoder ? ff::codec.avcodec_find_encoder_by_name(AName.c_str())
                              : ff::codec.avcodec_find_decoder_by_name(AName.c_str());
  if (!c) {
    ALastErr = Format("Unknown %s '%s'", kind, AName.c_str());
    return false;
  }
  if (c->type != AType) {
    ALastErr = Format("Invalid %s type '%s'", kind, AName.c_str());
    return false;
  }
  // FF_COMPLIANCE_EXPERIMENTAL is the most permissive strictness level, so any higher AStrict
  // refuses an experimental codec.
  if ((c->capabilities & AV_CODEC_CAP_EXPERIMENTAL) && AStrict > FF_COMPLIANCE_EXPERIMENTAL) {
    ALastErr = Format(
        "%s '%s' is experimental and might produce bad results.\r\n"
        "Add '-strict experimental' if you want to use it.",
        kind, c->name);
    // The lookup by id may return the same experimental codec, so the alternative is suggested
    // only when it is not experimental.
    const AVCodec *d =
        AEncoder ? ff::codec.avcodec_find_encoder(c->id) : ff::codec.avcodec_find_decoder(c->id);
    if (d && !(d->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
      ALastErr += "\r\n" + Format("Or use the non experimental %s '%s'.", kind, d->name);
    return false;
  }
  ACodecID = c->id;
  return true;
}
