// Targets (disc and camcorder formats by norm) and presets (built-in encoder presets
// and preset files): macros that expand into ordinary options.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "../FFmpegLoader/FFmpegLoader.h"
#include "FFmpeg.h"

using namespace engine;

namespace {

// The order must match kNormRates, which is indexed by these values.
enum TNorm { nmPAL, nmNTSC, nmFilm };
// The frame rate of each norm as an option string: PAL 25, NTSC and Film at their 1001-divided
// rates.
const char *const kNormRates[3] = {"25", "30000/1001", "24000/1001"};

// One libx264 preset. Each field is the value of the option it is named after; RowText leaves out
// the line of any field that is nullptr.
struct TX264Row {
  const char *name;
  const char *coder, *flags, *partitions, *me_method, *subq, *me_range, *sc_threshold, *b_strategy,
      *bf, *refs, *directpred, *trellis, *flags2, *wpredp, *cqp;
};

// The disc targets: what each disc's players accept, by norm where it differs.
struct TDiscRow {
  const char *name;  // also the container format
  // Sizes are "WxH" strings; the rates and buffer size are plain numbers handed to SetGeneric.
  const char *vcodec, *acodec, *palSize, *ntscSize, *bitRate, *maxRate, *minRate, *bufSize;
  const char *flags;  // nullptr = none
  const char *audioBitRate;
  // Written straight into Faudio_sample_rate, not through an option.
  int sampleRate;
  bool alwaysStereo;  // otherwise only mono becomes stereo
  const char *packetSize;
  const char *muxRate;  // nullptr = the muxer's own
  float muxPreload;     // 0 = the muxer's own
  const char *aspect;   // when none was asked for
};

// Looked up by name in ApplyTarget. Only "vcd" has equal minimum, average and maximum rates, so
// its video has a constant bit rate; it is also the only row that forces stereo and sets a mux
// preload.
const TDiscRow kDiscRows[] = {
    {"vcd", "mpeg1video", "mp2", "352x288", "352x240", "1150000", "1150000", "1150000", "327680",
     nullptr, "224000", 44100, true, "2324", "1411200", 0.44f, "4:3"},
    {"svcd", "mpeg2video", "mp2", "480x576", "480x480", "2040000", "2516000", "0", "1835008",
     "+scan_offset", "224000", 44100, false, "2324", nullptr, 0, "4:3"},
    {"dvd", "mpeg2video", "ac3", "720x576", "720x480", "6000000", "9000000", "0", "1835008",
     nullptr, "448000", 48000, false, "2048", "10080000", 0, "16:9"},
};

// nullptr = no such line.
const TX264Row kX264Rows[] = {
    {"default", "1", "+loop", "+parti8x8+parti4x4+partp8x8+partb8x8", "hex", "7", "16", "40", "1",
     "3", "3", "1", "1", "+mixed_refs+wpred+dct8x8+fastpskip", "2", nullptr},
    {"fast", "1", "+loop", "+parti8x8+parti4x4+partp8x8+partb8x8", "hex", "6", "16", "40", "1", "3",
     "2", "1", "1", "+bpyramid+mixed_refs+wpred+dct8x8+fastpskip", "2", nullptr},
    {"fast_firstpass", "1", "+loop", "-parti8x8-parti4x4-partp8x8-partb8x8", "dia", "2", "16", "40",
     "1", "3", "1", "1", "0", "+bpyramid-mixed_refs+wpred-dct8x8+fastpskip", "2", nullptr},
    {"faster", "1", "+loop", "+parti8x8+parti4x4+partp8x8+partb8x8", "hex", "4", "16", "40", "1",
     "3", "2", "1", "1", "+bpyramid-mixed_refs+wpred+dct8x8+fastpskip", "1", nullptr},
    {"faster_firstpass", "1", "+loop", "-parti8x8-parti4x4-partp8x8-partb8x8", "dia", "2", "16",
     "40", "1", "3", "1", "1", "0", "+bpyramid-mixed_refs+wpred-dct8x8+fastpskip", "1", nullptr},
    {"fastfirstpass", "1", "+loop", "-parti8x8-parti4x4-partp8x8-partp4x4-partb8x8", "dia", "2",
     "16", "40", "1", "3", "1", "3", "0", "-bpyramid-wpred-mixed_refs-dct8x8+fastpskip", "2",
     nullptr},
    {"hq", "1", "+loop", "+parti8x8+parti4x4+partp8x8+partb8x8", "umh", "8", "16", "40", "2", "3",
     "4", "3", "1", "+wpred+mixed_refs+dct8x8+fastpskip", "2", nullptr},
    {"lossless_fast", "0", "+loop", "-parti8x8+parti4x4+partp8x8-partp4x4-partb8x8", "hex", "3",
     "16", "40", "1", nullptr, nullptr, "1", nullptr, "+fastpskip", "0", "0"},
    {"lossless_max", "1", "+loop", "+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8", "esa", "8",
     "16", "40", "1", nullptr, "16", "1", nullptr, "+mixed_refs+dct8x8+fastpskip", "2", "0"},
    {"lossless_medium", "1", "+loop", "-parti8x8+parti4x4+partp8x8+partp4x4-partb8x8", "hex", "5",
     "16", "40", "1", nullptr, nullptr, "1", nullptr, "+fastpskip", "2", "0"},
    {"lossless_slow", "1", "+loop", "+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8", "umh", "6",
     "16", "40", "1", nullptr, "2", "1", nullptr, "+dct8x8+fastpskip", "2", "0"},
    {"lossless_slower", "1", "+loop", "+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8", "umh", "8",
     "16", "40", "1", nullptr, "4", "1", nullptr, "+mixed_refs+dct8x8+fastpskip", "2", "0"},
    {"lossless_ultrafast", "0", "+loop", "-parti8x8-parti4x4-partp8x8-partp4x4-partb8x8", "dia",
     "0", "16", "40", "1", nullptr, nullptr, "1", nullptr, "+fastpskip", nullptr, "0"},
    {"max", "1", "+loop", "+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8", "tesa", "10", "24", "40",
     "2", "3", "16", "3", "2", "+wpred+mixed_refs+dct8x8-fastpskip", "2", nullptr},
    {"medium", "1", "+loop", "+parti8x8+parti4x4+partp8x8+partb8x8", "hex", "7", "16", "40", "1",
     "3", "3", "1", "1", "+bpyramid+mixed_refs+wpred+dct8x8+fastpskip", "2", nullptr},
    {"medium_firstpass", "1", "+loop", "-parti8x8-parti4x4-partp8x8-partb8x8", "dia", "2", "16",
     "40", "1", "3", "1", "1", "0", "+bpyramid-mixed_refs+wpred-dct8x8+fastpskip", "2", nullptr},
    {"normal", "1", "+loop", "+parti8x8+parti4x4+partp8x8+partb8x8", "hex", "6", "16", "40", "1",
     "3", "2", "3", "0", "+wpred+dct8x8+fastpskip", "2", nullptr},
    {"placebo", "1", "+loop", "+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8", "tesa", "10", "24",
     "40", "2", "16", "16", "3", "2", "+bpyramid+mixed_refs+wpred+dct8x8-fastpskip", "2", nullptr},
    {"placebo_firstpass", "1", "+loop", "+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8", "tesa",
     "10", "24", "40", "2", "16", "16", "3", "2", "+bpyramid+mixed_refs+wpred+dct8x8-fastpskip",
     "2", nullptr},
    {"slow", "1", "+loop", "+parti8x8+parti4x4+partp8x8+partb8x8", "umh", "8", "16", "40", "2", "3",
     "5", "3", "1", "+bpyramid+mixed_refs+wpred+dct8x8+fastpskip", "2", nullptr},
    {"slow_firstpass", "1", "+loop", "-parti8x8-parti4x4-partp8x8-partb8x8", "dia", "2", "16", "40",
     "2", "3", "1", "3", "0", "+bpyramid-mixed_refs+wpred-dct8x8+fastpskip", "2", nullptr},
    {"slower", "1", "+loop", "+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8", "umh", "9", "16",
     "40", "2", "3", "8", "3", "2", "+bpyramid+mixed_refs+wpred+dct8x8+fastpskip", "2", nullptr},
    {"slower_firstpass", "1", "+loop", "-parti8x8-parti4x4-partp8x8-partb8x8", "dia", "2", "16",
     "40", "2", "3", "1", "3", "0", "+bpyramid-mixed_refs+wpred-dct8x8+fastpskip", "2", nullptr},
    {"slowfirstpass", "1", "+loop", "+parti8x8+parti4x4+partp8x8+partb8x8", "hex", "6", "16", "40",
     "2", "3", "1", "3", "0", "+wpred+dct8x8+fastpskip", "2", nullptr},
    {"superfast", "1", "+loop", "+parti8x8+parti4x4-partp8x8-partb8x8", "dia", "1", "16", "40", "1",
     "3", "1", "1", "0", "+bpyramid-mixed_refs+wpred+dct8x8+fastpskip-mbtree", "0", nullptr},
    {"superfast_firstpass", "1", "+loop", "-parti8x8-parti4x4-partp8x8-partb8x8", "dia", "1", "16",
     "40", "1", "3", "1", "1", "0", "+bpyramid-mixed_refs+wpred-dct8x8+fastpskip-mbtree", "0",
     nullptr},
    {"ultrafast", "0", "-loop", "-parti8x8-parti4x4-partp8x8-partb8x8", "dia", "0", "16", "0", "0",
     "0", "1", "1", "0", "-bpyramid-mixed_refs-wpred-dct8x8+fastpskip-mbtree", "0", nullptr},
    {"ultrafast_firstpass", "0", "-loop", "-parti8x8-parti4x4-partp8x8-partb8x8", "dia", "0", "16",
     "0", "0", "0", "1", "1", "0", "-bpyramid-mixed_refs-wpred-dct8x8+fastpskip-mbtree", "0",
     nullptr},
    {"veryfast", "1", "+loop", "+parti8x8+parti4x4+partp8x8+partb8x8", "hex", "2", "16", "40", "1",
     "3", "1", "1", "0", "+bpyramid-mixed_refs+wpred+dct8x8+fastpskip-mbtree", "0", nullptr},
    {"veryfast_firstpass", "1", "+loop", "-parti8x8-parti4x4-partp8x8-partb8x8", "dia", "2", "16",
     "40", "1", "3", "1", "1", "0", "+bpyramid-mixed_refs+wpred-dct8x8+fastpskip-mbtree", "0",
     nullptr},
    {"veryslow", "1", "+loop", "+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8", "umh", "10", "24",
     "40", "2", "8", "16", "3", "2", "+bpyramid+mixed_refs+wpred+dct8x8+fastpskip", "2", nullptr},
    {"veryslow_firstpass", "1", "+loop", "-parti8x8-parti4x4-partp8x8-partb8x8", "dia", "2", "24",
     "40", "2", "8", "1", "3", "0", "+bpyramid-mixed_refs+wpred-dct8x8+fastpskip", "2", nullptr},
};

// Turns a row into preset text: one "name=value" line each, in a fixed order. Constant lines such
// as g=250, qmin=10 and qmax=51 are added to every row. For example, lossless_ultrafast gets no
// bf, refs, trellis or wpredp lines.
std::string RowText(const TX264Row &r) {
  std::string s;
  auto add = [&s](const char *name, const char *value) {
    if (value) s += std::string(name) + "=" + value + "\n";
  };
  add("coder", r.coder);
  add("flags", r.flags);
  add("cmp", "+chroma");
  add("partitions", r.partitions);
  add("me_method", r.me_method);
  add("subq", r.subq);
  add("me_range", r.me_range);
  add("g", "250");
  add("keyint_min", "25");
  add("sc_threshold", r.sc_threshold);
  add("i_qfactor", "0.71");
  add("b_strategy", r.b_strategy);
  add("qcomp", "0.6");
  add("qmin", "10");
  add("qmax", "51");
  add("qdiff", "4");
  add("bf", r.bf);
  add("refs", r.refs);
  add("directpred", r.directpred);
  add("trellis", r.trellis);
  add("flags2", r.flags2);
  add("cqp", r.cqp);
  add("wpredp", r.wpredp);
  return s;
}

// The settings of "libx264-default" in the vocabulary of this generation's libx264
// wrapper: the old partition, direct-prediction and flags2 switches became options
// of the wrapper itself. Every H.264 conversion of the program uses this preset.
const char *const kX264DefaultToday =
    "coder=1\nflags=+loop\ncmp=+chroma\npartitions=i8x8,i4x4,p8x8,b8x8\nme_method=hex\nsubq=7\n"
    "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\nqcomp=0.6\n"
    "qmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=3\ndirect-pred=spatial\ntrellis=1\nmixed-refs="
    "1\nweightb=1\n"
    "8x8dct=1\nfast-pskip=1\nwpredp=2\n";

// Built once, on the first call. Each row becomes "libx264-<name>", except that "default" takes
// kX264DefaultToday instead of its row; four profile presets with only a few lines are added, and
// all are sorted by name.
const std::vector<std::pair<std::string, std::string>> &BuiltinPresets() {
  static const std::vector<std::pair<std::string, std::string>> table = [] {
    std::vector<std::pair<std::string, std::string>> t;
    for (const TX264Row &r : kX264Rows)
      t.emplace_back(std::string("libx264-") + r.name, std::string(r.name) == "default"
                                                           ? std::string(kX264DefaultToday)
                                                           : RowText(r));
    t.emplace_back("libx264-baseline", "coder=0\nbf=0\nflags2=-wpred-dct8x8\nwpredp=0\n");
    t.emplace_back("libx264-main", "flags2=-dct8x8\n");
    t.emplace_back("libx264-ipod320",
                   "coder=0\nbf=0\nflags2=-wpred-dct8x8\nlevel=13\nmaxrate=768000\nbufsize="
                   "3000000\nwpredp=0\n");
    t.emplace_back("libx264-ipod640",
                   "coder=0\nbf=0\nrefs=1\nflags2=-wpred-dct8x8\nlevel=30\nmaxrate=10000000\n"
                   "bufsize=10000000\nwpredp=0\n");
    std::sort(t.begin(), t.end());
    return t;
  }();
  return table;
}

// The table's names are all lower case, so lowering AName makes the match case-insensitive. The
// pointer refers into the static table and stays valid for the program's lifetime.
const std::string *FindBuiltin(const std::string &AName) {
  const std::string low = LowerText(AName);
  for (const auto &[name, text] : BuiltinPresets())
    if (name == low) return &text;
  return nullptr;
}

// True when the named encoder's own options accept the value.
bool EncoderPrivateOptionOk(const std::string &ACodec, const std::string &AName,
                            const std::string &AValue) {
  // With no encoder named, a line can never count as a private option.
  if (ACodec.empty()) return false;
  const AVCodec *c = ff::codec.avcodec_find_encoder_by_name(ACodec.c_str());
  if (!c || !c->priv_class) return false;
  // A throwaway context, used only to test the value and freed either way; the value itself is
  // kept by ApplyPreset in FPrivateOptions.
  AVCodecContext *ctx = ff::codec.avcodec_alloc_context3(c);
  if (!ctx) return false;
  const bool ok =
      ctx->priv_data && ff::util.av_opt_set(ctx->priv_data, AName.c_str(), AValue.c_str(), 0) >= 0;
  ff::codec.avcodec_free_context(&ctx);
  return ok;
}

}  // namespace

// The norm is PAL, NTSC or Film when asked for by name. Otherwise it is guessed from the frame
// rate rounded to thousandths: 25000 means PAL, 29970 or 23976 means NTSC. The set frame rate is
// tried first, then each input video stream until one decides, then ADefaultNorm.
void TCustomFFmpeg::ApplyTarget(const std::string &AType, const std::string &ANorm,
                                const std::string &ADefaultNorm) {
  TNorm norm = nmPAL;
  if (ANorm == "pal") {
    norm = nmPAL;
  } else if (ANorm == "ntsc") {
    norm = nmNTSC;
  } else if (ANorm == "film") {
    norm = nmFilm;
  } else {
    // Checked before guessing, as the rate is divided by its denominator.
    if (Fframe_rate.den == 0) throw FFmpegException("frame_rate is invalid.");
    bool decided = false;
    auto decide = [&](int64_t fr) {
      if (fr == 25000) {
        norm = nmPAL;
        decided = true;
      } else if (fr == 29970 || fr == 23976) {
        norm = nmNTSC;
        decided = true;
      }
    };
    // e.g. 30000/1001 gives 29970.03, rounded to 29970, so NTSC.
    decide(std::llround(Fframe_rate.num * 1000.0 / Fframe_rate.den));
    for (int i = 0; !decided && i < Fnb_input_files; ++i) {
      AVFormatContext *ic = Finput_files[i].ctx;
      for (unsigned k = 0; !decided && k < ic->nb_streams; ++k) {
        AVStream *st = ic->streams[k];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        // The decoder's time base of older generations is the frame rate's inverse.
        AVRational fr = st->r_frame_rate;
        if (fr.num > 0 && fr.den > 0) decide(std::llround(fr.num * 1000.0 / fr.den));
      }
    }
    // A 23.976 fps source is guessed as NTSC; Film comes only by name or from the default.
    if (!decided) norm = ADefaultNorm == "film" ? nmFilm : ADefaultNorm == "ntsc" ? nmNTSC : nmPAL;
    if (Fverbose > 0)
      EngineLogF(llVerbose, "Assuming %s for target.", norm == nmPAL ? "PAL" : "NTSC");
  }
  const bool pal = norm == nmPAL;
  const char *rate = kNormRates[norm];

  auto disc = std::find_if(std::begin(kDiscRows), std::end(kDiscRows),
                           [&](const TDiscRow &d) { return AType == d.name; });
  if (disc != std::end(kDiscRows)) {
    const TDiscRow &d = *disc;
    SetOption("vcodec", d.vcodec);
    SetOption("acodec", d.acodec);
    SetOption("f", d.name);
    // e.g. "dvd" with NTSC gives 720x480 at 30000/1001.
    SetOption("s", pal ? d.palSize : d.ntscSize);
    SetOption("r", rate);
    // The GOP length: 15 for PAL, 18 for NTSC and Film.
    SetGeneric("g", pal ? "15" : "18");
    SetGeneric("b", d.bitRate);
    SetGeneric("maxrate", d.maxRate);
    SetGeneric("minrate", d.minRate);
    SetGeneric("bufsize", d.bufSize);
    if (d.flags) SetGeneric("flags", d.flags);
    SetGeneric("ab", d.audioBitRate);
    Faudio_sample_rate = d.sampleRate;
    // VCD always gets two channels; the other discs only turn mono into stereo and leave, for
    // example, 6 channels as they are.
    if (d.alwaysStereo || Faudio_channels == 1) Faudio_channels = 2;
    SetGeneric("packetsize", d.packetSize);
    if (d.muxRate) SetGeneric("muxrate", d.muxRate);
    if (d.muxPreload > 0) Fmux_preload = d.muxPreload;
    // An aspect ratio of 0 means none was asked for, so the disc's usual one is set and announced.
    if (Fframe_aspect_ratio == 0) {
      EngineLogF(llInfo, "Assuming %s for aspect ratio", d.aspect);
      SetOption("aspect", d.aspect);
    }
  } else if (AType == "dv" || AType == "dv50") {
    SetOption("f", "dv");
    SetOption("s", pal ? "720x576" : "720x480");
    // DV50 is always 4:2:2; DV25 is 4:2:0 for PAL and 4:1:1 for the other norms.
    SetOption("pix_fmt", AType == "dv50" ? "yuv422p" : pal ? "yuv420p" : "yuv411p");
    SetOption("r", rate);
    Faudio_sample_rate = 48000;
    Faudio_channels = 2;
  } else {
    // Neither a disc row nor DV.
    throw FFmpegException("Unknown target type");
  }
}

// Finds the preset text and applies it line by line. Except for "fpre", a built-in named AValue is
// tried first, then "<codec>-AValue"; failing both, or for "fpre", AValue is read as a file. Codec
// lines set the codec, the others go to the generic options or else to the encoder's own.
void TCustomFFmpeg::ApplyPreset(const std::string &AOptName, const std::string &AValue) {
  if (AOptName.empty() || AValue.empty()) return;
  const std::string *text = nullptr;
  std::string presetName = AValue;
  std::string codecName;  // the encoder whose own options a line may name
  if (AOptName != "fpre") {
    text = FindBuiltin(AValue);
    if (!text) {
      std::string codec;
      // The codec name is chosen by option kind; in any other case, including vpre or apre with no
      // codec of their kind set, it is the subtitle codec.
      if (AOptName == "vpre" && !Fvideo_codec_name.empty())
        codec = Fvideo_codec_name;
      else if (AOptName == "apre" && !Faudio_codec_name.empty())
        codec = Faudio_codec_name;
      else if (!Fsubtitle_codec_name.empty())
        codec = Fsubtitle_codec_name;
      if (!codec.empty()) {
        presetName = codec + "-" + AValue;
        text = FindBuiltin(presetName);
      }
    }
    if (text) {
      // The encoder is the part before the first dash, e.g. "libx264-slow" gives "libx264".
      const size_t dash = presetName.find('-');
      codecName = LowerText(presetName.substr(0, dash));
    }
  }
  std::string content;
  if (text) {
    content = *text;
  } else {
    // The file path is AValue as given, without the codec prefix, and it must be a regular file.
    presetName = AValue;
    struct stat sb {};
    if (::stat(AValue.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode))
      throw FFmpegException(Format("Preset \"%s\" not found", AValue.c_str()));
    std::ifstream f(AValue, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    content = ss.str();
    // A file preset's private options are checked against the encoder chosen for its kind.
    codecName = AOptName == "vpre"   ? Fvideo_codec_name
                : AOptName == "apre" ? Faudio_codec_name
                                     : Fsubtitle_codec_name;
  }
  // Indexes FPrivateOptions; "fpre" and "vpre" both count as video.
  const int type = AOptName == "apre"   ? AVMEDIA_TYPE_AUDIO
                   : AOptName == "spre" ? AVMEDIA_TYPE_SUBTITLE
                                        : AVMEDIA_TYPE_VIDEO;

  std::string normalised;
  // Turns CR and CRLF into LF, e.g. "a=1\r\nb=2\r" becomes "a=1\nb=2\n".
  for (size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\r') {
      normalised += '\n';
      if (i + 1 < content.size() && content[i + 1] == '\n') ++i;
    } else {
      normalised += content[i];
    }
  }
  std::istringstream lines(Trim(normalised));
  std::string raw;
  while (std::getline(lines, raw)) {
    const std::string line = Trim(raw);
    if (line.empty()) continue;
    // Only the first '=' splits, so "x=a=b" gives name "x" and value "a=b".
    const size_t eq = line.find('=');
    const std::string name = eq == std::string::npos ? line : line.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    // Every non-blank line must be name=value with both parts non-empty; "bf", "bf=" and "=3" all
    // throw.
    if (name.empty() || value.empty() || eq == std::string::npos)
      throw FFmpegException(Format("%s: Invalid syntax: \"%s\"", presetName.c_str(), line.c_str()));
    const std::string lname = LowerText(name);
    // Codec lines are applied as options, under the lowered name.
    if (lname == "acodec" || lname == "vcodec" || lname == "scodec") {
      SetOption(lname, value);
      continue;
    }
    // The option set is allocated on first use, with the scaler flags.
    if (!OptionsAllocated()) (void)FOptions.Allocate(static_cast<int>(Fsws_flags));
    // "b" is taken as the video bitrate "vb" among generic options; a private option keeps the
    // name as written.
    if (FOptions.Set(name == "b" ? "vb" : name, value)) continue;
    // Not a generic option: kept for the encoder of this kind if it accepts the value, otherwise
    // the line throws.
    if (EncoderPrivateOptionOk(codecName, name, value)) {
      FPrivateOptions[type].emplace_back(name, value);
      continue;
    }
    throw FFmpegException(
        Format("%s: Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"",
               presetName.c_str(), line.c_str(), name.c_str(), value.c_str()));
  }
}
