/*
 * Builds source clips shaped like awkward real-world files (joined ADTS streams whose layout or
 * rate changes, covers, 1/600 s timing, subtitles, two transport-stream programmes, a turned phone
 * film) and colour-bar clips, then reads any output file back through FFmpeg to judge it. Make and
 * WriteColourClip write each clip once, and RealClip and ColourClip keep the result in a
 * mutex-guarded static map. ReadBack decodes the first usable audio, video and subtitle streams
 * into a TReadBack of float planar PCM, frame counts, time spans and cue texts. OutputProblems
 * compares that against a TRealClip's sizes, rates, durations and per-channel tones, which
 * ToneLevel measures; ReadColourTags and ReadBarColours read colour metadata and decoded bar
 * averages.
 */
#include "RealWorldClips.h"

#include <cctype>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <libavutil/dovi_meta.h>
#include <libavutil/mastering_display_metadata.h>

#include "FFmpegLoader/AVPtr.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "MediaFixtures.h"

namespace qvtest {
namespace {

using ff::codec;
using ff::format;
using ff::resample;
using ff::scale;
using ff::util;

// Audio-only params: the cleared VideoCodec leaves out the picture stream, and the one track
// replaces the default track list.
TClipParams AudioOnly(const std::string &AContainer, const std::string &AExt, TAudioTrack ATrack,
                      double ASeconds) {
  TClipParams p;
  p.Container = AContainer;
  p.Extension = AExt;
  p.VideoCodec.clear();
  p.DurationSec = ASeconds;
  p.Audio = {std::move(ATrack)};
  return p;
}

// A track with an explicit tone, so Make can record the exact frequency in each TToneStretch
// instead of relying on the generator's default.
TAudioTrack Tone(const std::string &ACodec, int ARate, int AChannels, double AHz,
                 int64_t ABitRate = 96000) {
  TAudioTrack t = Track(ACodec, ARate, AChannels, ABitRate);
  t.FrequencyHz = AHz;
  return t;
}

// Falls back to MPEG layer 2 when the loaded libraries lack libmp3lame.
std::string Mp3Encoder() {
  return HasEncoder("libmp3lame") ? "libmp3lame" : "mp2";
}

// Raw ADTS streams joined byte for byte, as recorders and stream captures do. Each
// segment's stretch is timed by decoding it (each carries its own encoder delay).
void JoinAdts(TRealClip &AClip, const std::vector<TAudioTrack> &ASegments, double ASeconds) {
  std::string bytes;
  double at = 0;
  for (const TAudioTrack &t : ASegments) {
    // Each segment is first written as its own ADTS file through MakeClip, then its raw bytes are
    // appended unchanged.
    const std::string part = MakeClip(AudioOnly("adts", "aac", t, ASeconds));
    std::ifstream in(part, std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const TReadBack r = ReadBack(part);
    if (!r.Opened) throw std::runtime_error("cannot read back " + part + ": " + r.Error);
    // The decoded length, not ASeconds, sets each stretch's end, because encoder priming and
    // padding make them differ; for example, 66560 decoded samples at 44100 Hz give a stretch of
    // about 1.509 s.
    const double len = static_cast<double>(r.AudioSamples) / r.AudioRate;
    AClip.Tones.push_back({at, at + len, t.Channels, t.SampleRate, t.FrequencyHz});
    at += len;
  }
  // The file lasts as long as the sum of the decoded stretches, and each stretch starts where the
  // previous one's decoded sound ended.
  AClip.DurationSec = at;
  // The target is written only after every segment has been read back, so a throw above leaves it
  // untouched.
  std::ofstream(AClip.Path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The services of several single-service transport streams in one stream, in the order
// given: each source becomes one programme, its packets interleaved by time.
void JoinProgrammes(const std::vector<std::string> &ASources, const std::string &ATarget) {
  AVFormatContext *oc = nullptr;
  if (format.avformat_alloc_output_context2(&oc, nullptr, "mpegts", ATarget.c_str()) < 0)
    throw std::runtime_error("no transport stream muxer");
  // Closes the output and frees the context on every exit, including the throws below.
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext *)> out(oc, [](AVFormatContext *AOc) {
    format.avio_closep(&AOc->pb);
    format.avformat_free_context(AOc);
  });
  // Bit-exact mode keeps version strings out of the output, so repeated runs write the same bytes.
  oc->flags |= AVFMT_FLAG_BITEXACT;
  struct TPacket {
    double Time;
    ff::PacketPtr Pkt;
  };
  std::vector<TPacket> packets;
  std::vector<ff::FormatInputPtr> inputs;
  for (size_t k = 0; k < ASources.size(); ++k) {
    AVFormatContext *raw = nullptr;
    if (format.avformat_open_input(&raw, ASources[k].c_str(), nullptr, nullptr) < 0)
      throw std::runtime_error("cannot read " + ASources[k]);
    // Kept open until the function returns; the rescale below still reads the first input's time
    // base.
    inputs.emplace_back(raw);
    if (format.avformat_find_stream_info(raw, nullptr) < 0)
      throw std::runtime_error("cannot read " + ASources[k]);
    // Programmes are numbered from 1 in ASources order, with service names "Service 1", "Service
    // 2" and so on.
    AVProgram *prog = format.av_new_program(oc, static_cast<int>(k + 1));
    if (!prog) throw std::runtime_error("cannot add a programme");
    util.av_dict_set(&prog->metadata, "service_name", ("Service " + std::to_string(k + 1)).c_str(), 0);
    // Index of this source's first output stream. Adding it to a packet's stream_index maps source
    // stream i to output stream first + i.
    const unsigned first = oc->nb_streams;
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
      AVStream *st = format.avformat_new_stream(oc, nullptr);
      codec.avcodec_parameters_copy(st->codecpar, raw->streams[i]->codecpar);
      // Cleared so the transport stream muxer chooses its own tag rather than the source's.
      st->codecpar->codec_tag = 0;
      st->time_base = raw->streams[i]->time_base;
      format.av_program_add_stream_index(oc, prog->id, st->index);
    }
    // Each packet that is read is moved into the list, so a new one is allocated for the next
    // read.
    for (ff::PacketPtr pkt(codec.av_packet_alloc()); format.av_read_frame(raw, pkt.get()) >= 0;
         pkt.reset(codec.av_packet_alloc())) {
      const AVRational tb = raw->streams[pkt->stream_index]->time_base;
      pkt->stream_index += static_cast<int>(first);
      // Byte positions in the source mean nothing in the joined file.
      pkt->pos = -1;
      // Packets without a decode time sort to the start, as if they came at 0 s.
      const double t = pkt->dts != AV_NOPTS_VALUE ? pkt->dts * av_q2d(tb) : 0;
      packets.push_back({t, std::move(pkt)});
    }
  }
  // The sort is stable, so packets of one source with equal times keep their read order. Source 1
  // at 0.00 and 0.04 s and source 2 at 0.02 s interleave as 0.00, 0.02, 0.04.
  std::stable_sort(packets.begin(), packets.end(),
                   [](const TPacket &A, const TPacket &B) { return A.Time < B.Time; });
  // Each step runs only while the previous one returned a non-negative code; the first failure
  // skips the rest and is thrown with its number.
  int ret = format.avio_open(&oc->pb, ATarget.c_str(), AVIO_FLAG_WRITE);
  if (ret >= 0) ret = format.avformat_write_header(oc, nullptr);
  // The packets keep the time bases of their sources (1/90000 in every transport stream).
  const AVRational from = inputs[0]->streams[0]->time_base;
  for (size_t i = 0; i < packets.size() && ret >= 0; ++i) {
    AVPacket *pkt = packets[i].Pkt.get();
    // Output time bases can differ from the source's once the header is written, so every packet
    // is converted before it is written.
    codec.av_packet_rescale_ts(pkt, from, oc->streams[pkt->stream_index]->time_base);
    // The interleaving writer also orders packets by time across the programmes.
    ret = format.av_interleaved_write_frame(oc, pkt);
  }
  if (ret >= 0) ret = format.av_write_trailer(oc);
  if (ret < 0) throw std::runtime_error("cannot write " + ATarget + ": " + std::to_string(ret));
}

// Writes one clip of the class and records what a converter must keep: its path, picture size and
// rate, stream counts, duration and the tone stretches its sound carries.
TRealClip Make(TRealClass AClass) {
  TRealClip c;
  c.Class = AClass;
  // Joined files go straight into the fixture folder with a "real-" prefix; MakeClip picks names
  // of its own for the rest.
  const std::string dir = FixtureDir() + "/real-";
  // For clips written in one piece by MakeClip, copies the expected facts from the params. Picture
  // fields stay unset for audio-only params. The tone stretch comes from the first audio track
  // only, so Audio must not be empty, and a FrequencyHz of 0 is recorded as 440 Hz.
  auto simple = [&](const TClipParams &AParams) {
    c.Path = MakeClip(AParams);
    c.DurationSec = AParams.DurationSec;
    if (!AParams.VideoCodec.empty()) {
      c.Width = AParams.Width;
      c.Height = AParams.Height;
      c.FrameRate = static_cast<double>(AParams.FrameRateNum) / AParams.FrameRateDen;
    }
    c.HasCover = AParams.CoverPicture;
    c.AudioTracks = static_cast<int>(AParams.Audio.size());
    c.SubtitleTracks = static_cast<int>(AParams.Subtitles.size());
    for (const TSubtitleTrack &s : AParams.Subtitles)
      if (s.Codec == "dvdsub") ++c.BitmapSubtitleTracks;
    const TAudioTrack &a = AParams.Audio.front();
    c.Tones = {{0, AParams.DurationSec, a.Channels, a.SampleRate,
                a.FrequencyHz > 0 ? a.FrequencyHz : 440.0}};
  };
  switch (AClass) {
    case TRealClass::AacLayoutChanges:
      c.Path = dir + "layouts.aac";
      // Stereo 440 Hz, then 5.1 at 300 Hz, then mono 1000 Hz, about one second each, so the
      // channel layout changes twice within the file.
      JoinAdts(c,
               {Tone("aac", 44100, 2, 440), Tone("aac", 44100, 6, 300, 192000),
                Tone("aac", 44100, 1, 1000, 64000)},
               1.0);
      break;
    case TRealClass::AacRateChange:
      c.Path = dir + "rates.aac";
      // The layout stays stereo, but the rate goes from 44100 to 48000 Hz after about 1.5 s.
      JoinAdts(c, {Tone("aac", 44100, 2, 440), Tone("aac", 48000, 2, 700)}, 1.5);
      break;
    case TRealClass::Mp3Cover: {
      // The MP3 writer takes only MP3; without its encoder the song is MPEG layer 2.
      TClipParams p = AudioOnly(HasEncoder("libmp3lame") ? "mp3" : "mp2", "mp3",
                                Tone(Mp3Encoder(), 44100, 2, 440, 128000), 2.0);
      p.CoverPicture = true;
      // With no video stream these set the cover's size, because CoverWidth and CoverHeight are
      // still 0.
      p.Width = p.Height = 300;
      simple(p);
      break;
    }
    case TRealClass::M4aCover: {
      TClipParams p = AudioOnly("ipod", "m4a", Tone("aac", 44100, 2, 440), 2.0);
      p.CoverPicture = true;
      p.Width = p.Height = 300;
      simple(p);
      break;
    }
    case TRealClass::MkvCover: {
      TClipParams p = AudioOnly("matroska", "mkv", Tone("flac", 44100, 2, 440), 2.0);
      p.CoverPicture = true;
      p.Width = p.Height = 300;
      simple(p);
      break;
    }
    case TRealClass::FilmCoverCommentary: {
      TClipParams p;
      p.Width = 320;
      p.Height = 240;
      // The second track is a mono 22050 Hz commentary at 1500 Hz. Only the first track's tone is
      // recorded for checking.
      p.Audio = {Tone("aac", 44100, 2, 440), Tone("aac", 22050, 1, 1500, 48000)};
      p.CoverPicture = true;
      // A 600x600 cover, larger than the 320x240 film and independent of its size.
      p.CoverWidth = p.CoverHeight = 600;
      simple(p);
      break;
    }
    case TRealClass::Mov600: {
      TClipParams p;
      p.Container = "mov";
      p.VariableFrameRate = true;
      // The track's timescale matches the 1/600 s ticks the frames are timed in.
      p.MuxerOptions = {{"video_track_timescale", "600"}};
      simple(p);
      // 50 frames, the last at 49 * 24 + 49² / 40 ticks of 1/600 s.
      const TReadBack r = ReadBack(c.Path);
      const TReadStream *v = r.First("video");
      if (!v || r.VideoDurationSec <= 0) throw std::runtime_error("cannot read back " + c.Path);
      // The average rate is measured from the decoded file because the frames drift later than 25
      // fps. For example, 50 frames over a 2.1 s span give about 23.8 fps.
      c.FrameRate = static_cast<double>(v->Frames) / r.VideoDurationSec;
      c.DurationSec = r.VideoDurationSec;  // the last picture comes late too
      break;
    }
    case TRealClass::MkvSubtitles: {
      TClipParams p;
      p.Container = "matroska";
      p.Extension = "mkv";
      p.Audio = {Tone("pcm_s16le", 22050, 1, 440)};
      // Each cue starts on a key picture (one every 12 at 25 fps): 0.48 s is frame 12 and 1.44 s
      // is frame 36.
      const std::vector<TSubtitleCue> cues = {{0.48, 0.9, "Hello"}, {1.44, 1.9, "第二行"}};
      // BoxColour keeps its default, and simple counts the dvdsub track as the one bitmap subtitle
      // track.
      p.Subtitles = {TSubtitleTrack{"subrip", cues, "eng"}, TSubtitleTrack{"dvdsub", cues, "chi"}};
      simple(p);
      break;
    }
    case TRealClass::TwoProgrammes: {
      TClipParams first;
      first.Container = "mpegts";
      first.Extension = "ts";
      first.VideoCodec = "mpeg2video";
      first.Width = 320;
      first.Height = 240;
      first.Audio = {Tone("mp2", 44100, 2, 440, 128000)};
      // Records the first programme's size, rate and tone as the expectation. The second programme
      // differs in all of them: 176x144, 30 fps and mono 48 kHz at 1000 Hz.
      simple(first);
      TClipParams second = first;
      second.Width = 176;
      second.Height = 144;
      second.FrameRateNum = 30;
      second.Audio = {Tone("mp2", 48000, 1, 1000, 64000)};
      // Replaces the path simple set. MakeClip(first) below returns that same cached file, since
      // params are cached.
      c.Path = dir + "programmes.ts";
      JoinProgrammes({MakeClip(first), MakeClip(second)}, c.Path);
      break;
    }
    case TRealClass::PhonePortrait: {
      TClipParams p;
      p.Width = 320;
      p.Height = 176;
      p.FrameRateNum = 30;
      // A 90° clockwise turn, so the stored 320x176 pictures are shown as 176x320.
      p.DisplayRotation = 90;
      simple(p);
      // What a viewer sees, and so what "keep" must give.
      std::swap(c.Width, c.Height);
      break;
    }
  }
  return c;
}

// FFmpeg's message for a negative error code. The zeroed buffer gives an empty string if nothing
// is written.
std::string ErrText(int AErr) {
  char buf[256] = {0};
  util.av_strerror(AErr, buf, sizeof buf);
  return buf;
}

}  // namespace

// Every class, in the same order as RealClassName's table.
const std::vector<TRealClass> &AllRealClasses() {
  static const std::vector<TRealClass> all = {
      TRealClass::AacLayoutChanges, TRealClass::AacRateChange,       TRealClass::Mp3Cover,
      TRealClass::M4aCover,         TRealClass::MkvCover,            TRealClass::FilmCoverCommentary,
      TRealClass::Mov600,           TRealClass::MkvSubtitles,        TRealClass::TwoProgrammes,
      TRealClass::PhonePortrait};
  return all;
}

const char *RealClassName(TRealClass AClass) {
  static const char *const kNames[] = {"AacLayoutChanges", "AacRateChange",       "Mp3Cover",
                                       "M4aCover",         "MkvCover",            "FilmCoverCommentary",
                                       "Mov600",           "MkvSubtitles",        "TwoProgrammes",
                                       "PhonePortrait"};
  // Indexes by the enumerator's value, so the table must follow the enum's declaration order.
  return kNames[static_cast<int>(AClass)];
}

// Each class paired with a list of family labels; the same function-local static is returned on
// every call.
const std::vector<std::pair<TRealClass, std::vector<std::string>>> &RealClassFamilies() {
  static const std::vector<std::pair<TRealClass, std::vector<std::string>>> m = {
      {TRealClass::AacLayoutChanges, {"MP3", "M4A", "AVI"}},
      {TRealClass::AacRateChange, {"MP3", "M4A", "WMV"}},
      {TRealClass::Mp3Cover, {"MP4", "AVI", "MP3"}},
      {TRealClass::M4aCover, {"MP4", "MKV", "M4A"}},
      {TRealClass::MkvCover, {"MKV", "3GP", "MPG"}},
      {TRealClass::FilmCoverCommentary, {"AVI", "MP4", "MKV", "WMV", "3GP", "MPG"}},
      {TRealClass::Mov600, {"AVI", "MP4", "MKV", "WMV"}},
      {TRealClass::MkvSubtitles, {"MKV", "MP4", "AVI", "3GP"}},
      {TRealClass::TwoProgrammes, {"AVI", "MP4", "MKV", "WMV", "MPG", "MP3", "M4A"}},
      {TRealClass::PhonePortrait, {"MP4", "AVI", "MKV"}},
  };
  return m;
}

const TRealClip &RealClip(TRealClass AClass) {
  // Guards both the map and the writing, so a second thread asking for any class waits until the
  // clip being made is finished.
  static std::mutex lock;
  static std::map<TRealClass, TRealClip> made;
  (void)HasEncoder("aac");  // loads the libraries
  std::lock_guard<std::mutex> g(lock);
  auto it = made.find(AClass);
  // Make runs once per class. If it throws, nothing is stored and the next call tries again.
  // Returned references stay valid because std::map never moves its nodes.
  if (it == made.end()) it = made.emplace(AClass, Make(AClass)).first;
  return it->second;
}

// ---------------------------------------------------------------- reading back

int TReadBack::Count(const std::string &AType, bool AWithPictures) const {
  int n = 0;
  for (const TReadStream &s : Streams)
    if (s.Type == AType && (AWithPictures || !s.AttachedPicture)) ++n;
  return n;
}

// The first stream of the type that is not an attached picture, or null when there is none.
const TReadStream *TReadBack::First(const std::string &AType) const {
  for (const TReadStream &s : Streams)
    if (s.Type == AType && !s.AttachedPicture) return &s;
  return nullptr;
}

// Opens APath and records container facts, tags, chapters and one TReadStream per stream, then
// decodes the whole file once. If open or probe fails, only Error is set and Opened stays false.
TReadBack ReadBack(const std::string &APath) {
  (void)HasEncoder("aac");  // loads the libraries
  TReadBack r;
  AVFormatContext *raw = nullptr;
  int ret = format.avformat_open_input(&raw, APath.c_str(), nullptr, nullptr);
  if (ret < 0) {
    r.Error = ErrText(ret);
    return r;
  }
  ff::FormatInputPtr ic(raw);
  if ((ret = format.avformat_find_stream_info(ic.get(), nullptr)) < 0) {
    r.Error = ErrText(ret);
    return r;
  }
  r.Opened = true;
  r.Format = ic->iformat->name;
  // Container duration is in microseconds; an unknown or non-positive duration gives 0.
  r.DurationSec = ic->duration > 0 ? ic->duration / 1e6 : 0;
  // Keys are lower-cased, and emplace keeps the first value, so "Title" and "title" in one
  // dictionary give one entry, the earlier one.
  auto readTags = [&](const AVDictionary *ADict, std::map<std::string, std::string> &ATo) {
    const AVDictionaryEntry *e = nullptr;
    while ((e = util.av_dict_get(ADict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
      std::string key = e->key;
      for (char &ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      ATo.emplace(key, e->value);
    }
  };
  readTags(ic->metadata, r.Tags);
  for (unsigned i = 0; i < ic->nb_chapters; ++i) {
    const AVChapter *ch = ic->chapters[i];
    const AVDictionaryEntry *t = util.av_dict_get(ch->metadata, "title", nullptr, 0);
    // Chapter start in seconds: a start of 90000 in time base 1/1000 gives 90 s.
    r.Chapters.emplace_back(static_cast<double>(ch->start) * ch->time_base.num / ch->time_base.den,
                            t ? t->value : "");
  }
  // Stream indices of the one audio, video and subtitle stream that get decoders; each stays -1
  // until a decoder of that kind opens.
  int audio = -1, video = -1, subtitle = -1;
  std::vector<ff::CodecContextPtr> decoders(ic->nb_streams);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream *st = ic->streams[i];
    TReadStream s;
    s.Type = util.av_get_media_type_string(st->codecpar->codec_type)
                 ? util.av_get_media_type_string(st->codecpar->codec_type)
                 : "unknown";
    s.Codec = codec.avcodec_get_name(st->codecpar->codec_id);
    s.AttachedPicture = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    s.Width = st->codecpar->width;
    s.Height = st->codecpar->height;
    const AVRational fr = format.av_guess_frame_rate(ic.get(), st, nullptr);
    s.FrameRate = fr.num > 0 && fr.den > 0 ? static_cast<double>(fr.num) / fr.den : 0;
    s.SampleRate = st->codecpar->sample_rate;
    s.Channels = st->codecpar->ch_layout.nb_channels;
    readTags(st->metadata, s.Tags);
    // Ogg keeps the file's tags as comments of its sound.
    if (r.Format == "ogg" && st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) readTags(st->metadata, r.Tags);
    r.Streams.push_back(s);
    // Only the first stream of each kind whose decoder opens is decoded, and a cover picture is
    // never chosen as the video.
    const bool wanted = (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && audio < 0) ||
                        (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE && subtitle < 0) ||
                        (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && video < 0 &&
                         !s.AttachedPicture);
    if (!wanted) continue;
    const AVCodec *dec = codec.avcodec_find_decoder(st->codecpar->codec_id);
    // A stream with no decoder, or whose decoder fails to open, leaves the slot free for the next
    // stream of that kind.
    if (!dec) continue;
    ff::CodecContextPtr ctx(codec.avcodec_alloc_context3(dec));
    codec.avcodec_parameters_to_context(ctx.get(), st->codecpar);
    ctx->pkt_timebase = st->time_base;
    ctx->thread_count = 1;
    if (codec.avcodec_open2(ctx.get(), dec, nullptr) < 0) continue;
    // Keeps the decoder, then the conditional lvalue below marks its kind as taken.
    decoders[i] = std::move(ctx);
    (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO      ? audio
     : st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE ? subtitle
                                                         : video) = static_cast<int>(i);
  }

  // Audio to float planar at the first frame's rate and channel count.
  ff::SwrPtr swr;
  // The input layout, rate and sample format the current resampler was built for; a change in any
  // of them rebuilds it.
  AVChannelLayout swrIn{};
  int swrRate = 0, swrFormat = -1;
  int outChannels = 0;
  // Earliest start and latest end over timestamped video frames; they stay inverted when no frame
  // has a timestamp.
  double videoStart = 1e300, videoEnd = -1e300;
  ff::FramePtr frame(util.av_frame_alloc());
  ff::PacketPtr pkt(codec.av_packet_alloc());
  // Pulls every frame the decoder has ready. Video frames are counted and widen the time span;
  // audio frames are resampled and appended to AudioPcm.
  auto drain = [&](int AIndex) {
    AVCodecContext *ctx = decoders[AIndex].get();
    AVStream *st = ic->streams[AIndex];
    while (codec.avcodec_receive_frame(ctx, frame.get()) >= 0) {
      if (AIndex == video) {
        ++r.Streams[AIndex].Frames;
        const int64_t ts = frame->best_effort_timestamp;
        if (ts != AV_NOPTS_VALUE) {
          const double t = ts * av_q2d(st->time_base);
          // A frame ends at its time plus its packet duration, so the span covers the last frame's
          // full length: 50 frames at 25 fps starting at 0 span 0 to 2.0 s.
          const double d = frame->pkt_duration > 0 ? frame->pkt_duration * av_q2d(st->time_base) : 0;
          videoStart = std::min(videoStart, t);
          videoEnd = std::max(videoEnd, t + d);
        }
      } else {
        AVFrame *f = frame.get();
        // The first audio frame fixes the output rate and channel count for the whole file, and
        // later frames of another layout or rate are converted into them. A stereo start therefore
        // makes a later 5.1 stretch come out as two channels, which ExpectedTones allows for.
        if (r.AudioRate == 0) {
          r.AudioRate = f->sample_rate;
          outChannels = f->ch_layout.nb_channels;
          r.AudioPcm.resize(static_cast<size_t>(outChannels));
        }
        if (!swr || swrRate != f->sample_rate || swrFormat != f->format ||
            util.av_channel_layout_compare(&swrIn, &f->ch_layout) != 0) {
          SwrContext *s = nullptr;
          AVChannelLayout outLayout{};
          util.av_channel_layout_default(&outLayout, outChannels);
          if (resample.swr_alloc_set_opts2(&s, &outLayout, AV_SAMPLE_FMT_FLTP, r.AudioRate,
                                           &f->ch_layout, static_cast<AVSampleFormat>(f->format),
                                           f->sample_rate, 0, nullptr) < 0 ||
              resample.swr_init(s) < 0) {
            resample.swr_free(&s);
            throw std::runtime_error("cannot convert the audio of " + APath);
          }
          swr.reset(s);
          util.av_channel_layout_uninit(&swrIn);
          util.av_channel_layout_copy(&swrIn, &f->ch_layout);
          swrRate = f->sample_rate;
          swrFormat = f->format;
        }
        // Output room is the input samples scaled to the output rate plus 256 spare; 1024 samples
        // at 48000 Hz into 44100 Hz give 940 + 256 = 1196.
        const int room = f->nb_samples * r.AudioRate / f->sample_rate + 256;
        std::vector<std::vector<float>> out(static_cast<size_t>(outChannels),
                                            std::vector<float>(static_cast<size_t>(room)));
        std::vector<uint8_t *> planes;
        for (auto &c : out) planes.push_back(reinterpret_cast<uint8_t *>(c.data()));
        const int got =
            resample.swr_convert(swr.get(), planes.data(), room,
                                 const_cast<const uint8_t **>(f->extended_data), f->nb_samples);
        // got is the number of samples per channel written, and only those are appended to each
        // channel.
        for (int c = 0; c < outChannels && got > 0; ++c)
          r.AudioPcm[static_cast<size_t>(c)].insert(r.AudioPcm[static_cast<size_t>(c)].end(),
                                                    out[static_cast<size_t>(c)].begin(),
                                                    out[static_cast<size_t>(c)].begin() + got);
      }
      util.av_frame_unref(frame.get());
    }
  };
  // Reads every packet once. Subtitles are decoded packet by packet; audio and video go through
  // the send/receive loop.
  while (format.av_read_frame(ic.get(), pkt.get()) >= 0) {
    const int i = pkt->stream_index;
    if (i == subtitle && decoders[i]) {
      AVSubtitle sub{};
      int got = 0;
      if (codec.avcodec_decode_subtitle2(decoders[i].get(), &sub, &got, pkt.get()) >= 0 && got) {
        std::string text;
        for (unsigned k = 0; k < sub.num_rects; ++k)
          if (sub.rects[k]->ass) text += sub.rects[k]->ass;
        // A cue's time is its packet's time plus the subtitle's display offset in milliseconds, or
        // -1 without a pts. The texts of all rectangles are joined, and bitmap rectangles carry no
        // ass text, so they give an empty string.
        const double t = pkt->pts != AV_NOPTS_VALUE
                             ? pkt->pts * av_q2d(ic->streams[i]->time_base) +
                                   sub.start_display_time / 1000.0
                             : -1;
        r.Cues.emplace_back(t, text);
        codec.avsubtitle_free(&sub);
      }
    } else if ((i == audio || i == video) && decoders[i]) {
      (void)codec.avcodec_send_packet(decoders[i].get(), pkt.get());  // damage is skipped
      drain(i);
    }
    codec.av_packet_unref(pkt.get());
  }
  // Flushes the audio and video decoders with a null packet so their delayed frames are counted
  // too; the subtitle decoder is not flushed.
  for (int i : {audio, video})
    if (i >= 0 && decoders[i]) {
      codec.avcodec_send_packet(decoders[i].get(), nullptr);
      drain(i);
    }
  util.av_channel_layout_uninit(&swrIn);
  // The sample count per channel, taken from channel 0; drain grows every channel by the same
  // amount.
  r.AudioSamples = r.AudioPcm.empty() ? 0 : static_cast<int64_t>(r.AudioPcm[0].size());
  // With no timestamped video frame, the video span fields keep the values TReadBack starts with.
  if (videoEnd > videoStart) {
    r.VideoDurationSec = videoEnd - videoStart;
    r.VideoStartSec = videoStart;
  }
  return r;
}

namespace {

// The tones each output channel must carry during a stretch of the source: a mono stretch
// sounds in every channel; with fewer output channels than input ones, the centre
// (channel 2 of a 5.1 stretch) is heard on both sides.
std::vector<std::vector<double>> ExpectedTones(const TToneStretch &AStretch, int AOutChannels) {
  // For example, a 5.1 stretch at 300 Hz read back as stereo expects 300 and 520 Hz in channel 0
  // and 410 and 520 Hz in channel 1. A stereo 440 Hz stretch read back as 6 channels expects 440
  // Hz in channel 0 and 550 Hz in channels 1 to 5.
  std::vector<std::vector<double>> tones(static_cast<size_t>(AOutChannels));
  for (int c = 0; c < AOutChannels; ++c) {
    auto &t = tones[static_cast<size_t>(c)];
    // When either side is mono, only the base tone is checked in each channel.
    if (AStretch.Channels == 1 || AOutChannels == 1) {
      t.push_back(AStretch.ToneHz);
    } else {
      t.push_back(AStretch.ToneHz + 110.0 * std::min(c, AStretch.Channels - 1));
      if (AStretch.Channels >= 3) t.push_back(AStretch.ToneHz + 220.0);
    }
  }
  return tones;
}

}  // namespace

// Returns one text per failed check, so an empty list means the output passes. It stops early when
// the file cannot be opened or has no decodable sound.
std::vector<std::string> OutputProblems(const TRealClip &AClip, const TExpectedOutput &AExpected,
                                        const std::string &AOutput) {
  std::vector<std::string> p;
  auto check = [&](bool AOk, const std::string &AWhat) {
    if (!AOk) p.push_back(AWhat);
  };
  auto text = [](double AValue) {
    std::ostringstream s;
    s << AValue;
    return s.str();
  };
  const TReadBack out = ReadBack(AOutput);
  if (!out.Opened) return {"unreadable: " + out.Error};

  // Streams: a picture only where the source has a film; a cover never becomes one (a
  // song's cover stays an attached picture where the container holds one, and only
  // where no film is written).
  check(out.Count("video") == (AExpected.Video ? 1 : 0),
        std::to_string(out.Count("video")) + " picture streams");
  // Covers: none is allowed when a film is expected, and at most one otherwise.
  check(out.Count("video", true) - out.Count("video") <= (AExpected.Video ? 0 : 1),
        std::to_string(out.Count("video", true) - out.Count("video")) + " cover pictures");
  // Exactly one audio stream is required, however many tracks the source had.
  check(out.Count("audio") == 1, std::to_string(out.Count("audio")) + " audio streams");
  if (AExpected.TextSubtitle)
    check(out.Count("subtitle") == 1, std::to_string(out.Count("subtitle")) + " subtitle streams");
  double frame = 0.03;  // one audio frame and change when there is no picture
  if (const TReadStream *v = out.First("video")) {
    check(v->Width == AExpected.Width && v->Height == AExpected.Height,
          "size " + std::to_string(v->Width) + "x" + std::to_string(v->Height));
    const double rate = AExpected.Rate;
    // The rate must be within 2%, so at 25 fps anything from 24.5 to 25.5 passes.
    check(std::fabs(v->FrameRate - rate) <= 0.02 * rate, "rate " + text(v->FrameRate));
    frame = 1.0 / rate;
    // Picture duration may differ by one frame plus 10 ms, which is 0.05 s at 25 fps.
    check(std::fabs(out.VideoDurationSec - AClip.DurationSec) <= frame + 0.01,
          "picture lasts " + text(out.VideoDurationSec) + " s");
  }

  // Sound: as long as the source, and every tone of every stretch in its channels.
  if (out.AudioRate <= 0) {
    p.push_back("no sound decoded");
    return p;
  }
  const double soundSec = static_cast<double>(out.AudioSamples) / out.AudioRate;
  const double expectedSound = AClip.SoundSec > 0 ? AClip.SoundSec : AClip.DurationSec;
  // Sound duration may differ by one frame plus 60 ms: 0.1 s with 25 fps pictures, 0.09 s without
  // pictures.
  check(std::fabs(soundSec - expectedSound) <= frame + 0.06,
        "sound lasts " + text(soundSec) + " s");
  // Each tone is measured 0.15 s inside its stretch, away from joins and encoder delay, and must
  // reach 0.05, a tenth of the generator's default amplitude of 0.5.
  for (const TToneStretch &s : AClip.Tones) {
    const auto tones = ExpectedTones(s, static_cast<int>(out.AudioPcm.size()));
    for (size_t c = 0; c < tones.size(); ++c)
      for (double hz : tones[c])
        check(ToneLevel(out, static_cast<int>(c), hz, s.StartSec + 0.15, s.EndSec - 0.15) > 0.05,
              text(hz) + " Hz missing in channel " + std::to_string(c) + " from " +
                  text(s.StartSec) + " s");
  }
  return p;
}


// Measures the strength of one frequency in a channel over the window from AFromSec to AToSec with
// the Goertzel recurrence. 2·sqrt(power)/N approximates a sine's peak, so a clean tone of
// amplitude 0.5 reads about 0.5. A missing channel, no audio, or a window of 16 samples or fewer
// gives 0. For example, 0.15 to 0.85 s at 44100 Hz covers samples 6615 to 37485.
double ToneLevel(const TReadBack &AFile, int AChannel, double AHz, double AFromSec, double AToSec) {
  if (AChannel < 0 || AChannel >= static_cast<int>(AFile.AudioPcm.size()) || AFile.AudioRate <= 0)
    return 0;
  const std::vector<float> &pcm = AFile.AudioPcm[static_cast<size_t>(AChannel)];
  // A negative start is clamped to the first sample, and the end is clamped to the channel's
  // length.
  const auto from = static_cast<size_t>(std::max(0.0, AFromSec * AFile.AudioRate));
  const auto to = std::min(pcm.size(), static_cast<size_t>(AToSec * AFile.AudioRate));
  if (to <= from + 16) return 0;
  // Goertzel over the window.
  const double w = 2 * M_PI * AHz / AFile.AudioRate;
  const double k = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = from; i < to; ++i) {
    const double s0 = pcm[i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return 2 * std::sqrt(std::max(0.0, power)) / static_cast<double>(to - from);
}

}  // namespace qvtest

// ---------------------------------------------------------------- colour

namespace qvtest {
namespace {

// Colour clips are 320x180 at 25 fps with 10 pictures (0.4 s).
constexpr int kBarsWidth = 320, kBarsHeight = 180, kBarsFrames = 10;

// Gamma-coded BT.709 values of the bars; the last one is the highlight.
constexpr double kBars[kColourBars][3] = {{0.75, 0.75, 0.75}, {0.75, 0.75, 0}, {0, 0.75, 0.75},
                                          {0, 0.75, 0},       {0.75, 0, 0.75}, {0.75, 0, 0},
                                          {0, 0, 0.75},       {1, 1, 1}};

// Throws std::runtime_error with FFmpeg's message for any negative code, and passes other codes
// through silently.
void Check(int AErr, const std::string &AWhat) {
  if (AErr < 0) throw std::runtime_error(AWhat + ": " + ErrText(AErr));
}

// Converts scene light (0 to 1) to the HLG signal: a square root up to 1/12, a logarithm above it.
// An input of 1/12 gives 0.5.
double HlgSignal(double AScene) {
  constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
  return AScene <= 1.0 / 12 ? std::sqrt(3 * AScene) : a * std::log(12 * AScene - b) + c;
}

// Converts display light in cd/m² to the PQ signal, clamped to 0 to 10000; 10000 cd/m² gives 1.
double PqSignal(double ANits) {
  constexpr double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625,
                   c3 = 18.6875;
  const double y = std::pow(std::clamp(ANits / 10000, 0.0, 1.0), m1);
  return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}

// Limited-range Y'CbCr of bar ABar in ABits bits for the class.
std::array<int, 3> BarYuv(TColourClass AClass, int ABar, int ABits) {
  const bool hdr = AClass == TColourClass::Hlg || AClass == TColourClass::Pq ||
                   AClass == TColourClass::DolbyVisionHlg;
  double rgb[3];
  if (!hdr) {
    for (int c = 0; c < 3; ++c) rgb[c] = kBars[ABar][c];
  } else {
    // Display light relative to SDR's white (BT.1886), the highlight four times that,
    // then BT.709 primaries in BT.2020's.
    double lin[3];
    for (int c = 0; c < 3; ++c)
      lin[c] = ABar == kColourBars - 1 ? 4.0 : std::pow(kBars[ABar][c], 2.4);
    static constexpr double k709To2020[3][3] = {
        {0.6274, 0.3293, 0.0433}, {0.0691, 0.9195, 0.0114}, {0.0164, 0.0880, 0.8956}};
    // Each matrix row sums to 1, so the highlight stays exactly 4.0. For HLG that is 1.0588 scene
    // light, clipped to 1; for PQ it is 812 cd/m².
    for (int r = 0; r < 3; ++r) {
      const double l = k709To2020[r][0] * lin[0] + k709To2020[r][1] * lin[1] +
                       k709To2020[r][2] * lin[2];
      // HLG: SDR's white at 75% (scene light 0.2647); PQ: at 203 cd/m².
      rgb[r] = AClass == TColourClass::Pq ? PqSignal(l * 203) : HlgSignal(std::min(1.0, l * 0.2647));
    }
  }
  // Luma weights: BT.2020 for the HDR classes, BT.601 for Sdr601, BT.709 for the rest, including
  // SdrUntagged.
  const double kr = hdr ? 0.2627 : AClass == TColourClass::Sdr601 ? 0.299 : 0.2126;
  const double kb = hdr ? 0.0593 : AClass == TColourClass::Sdr601 ? 0.114 : 0.0722;
  const double y = kr * rgb[0] + (1 - kr - kb) * rgb[1] + kb * rgb[2];
  const double cb = (rgb[2] - y) / (2 * (1 - kb)), cr = (rgb[0] - y) / (2 * (1 - kr));
  // Limited range: luma 16 to 235 and chroma 16 to 240 at 8 bits, multiplied by 2^(ABits - 8) for
  // deeper samples.
  const double scale = (1 << (ABits - 8));
  return {static_cast<int>(std::lround((16 + 219 * y) * scale)),
          static_cast<int>(std::lround((128 + 224 * cb) * scale)),
          static_cast<int>(std::lround((128 + 224 * cr) * scale))};
}

// Encodes 10 identical bar pictures, one key frame every 10, with libx265 at 10 bits for the HDR
// classes or libx264 at 8 bits otherwise. It tags the stream for the class and throws
// std::runtime_error at the first failing step.
void WriteColourClip(TColourClass AClass, const std::string &APath) {
  const bool hdr = AClass == TColourClass::Hlg || AClass == TColourClass::Pq ||
                   AClass == TColourClass::DolbyVisionHlg;
  const char *encoderName = hdr ? "libx265" : "libx264";
  const AVCodec *enc = codec.avcodec_find_encoder_by_name(encoderName);
  if (!enc) throw std::runtime_error(std::string("no ") + encoderName);
  AVFormatContext *raw = nullptr;
  // PQ and the DOVI class go into Matroska, the rest into MP4.
  Check(format.avformat_alloc_output_context2(&raw, nullptr,
                                              AClass == TColourClass::Pq || AClass == TColourClass::DolbyVisionHlg ? "matroska" : "mp4",
                                              APath.c_str()),
        "muxer");
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext *)> oc(raw, [](AVFormatContext *p) {
    if (p->pb) format.avio_closep(&p->pb);
    format.avformat_free_context(p);
  });
  oc->flags |= AVFMT_FLAG_BITEXACT;
  ff::CodecContextPtr ctx(codec.avcodec_alloc_context3(enc));
  ctx->width = kBarsWidth;
  ctx->height = kBarsHeight;
  ctx->time_base = AVRational{1, 25};
  ctx->framerate = AVRational{25, 1};
  ctx->pix_fmt = hdr ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
  ctx->gop_size = 10;
  ctx->thread_count = 1;
  // This must be set before the encoder opens, so that it emits extradata for muxers that keep
  // headers out of band.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  switch (AClass) {
    case TColourClass::Hlg:
    case TColourClass::Pq:
      ctx->color_primaries = AVCOL_PRI_BT2020;
      ctx->color_trc = AClass == TColourClass::Pq ? AVCOL_TRC_SMPTE2084 : AVCOL_TRC_ARIB_STD_B67;
      ctx->colorspace = AVCOL_SPC_BT2020_NCL;
      ctx->color_range = AVCOL_RANGE_MPEG;
      break;
    case TColourClass::Sdr601:
      ctx->color_primaries = AVCOL_PRI_SMPTE170M;
      ctx->color_trc = AVCOL_TRC_SMPTE170M;
      ctx->colorspace = AVCOL_SPC_SMPTE170M;
      ctx->color_range = AVCOL_RANGE_MPEG;
      break;
    // These two classes leave every colour field unspecified, so no colour tags are written for
    // them.
    case TColourClass::DolbyVisionHlg:
    case TColourClass::SdrUntagged:
      break;
  }
  AVDictionary *opts = nullptr;
  // Both encoders use the ultrafast preset; x265 is also told to log errors only and to run with
  // one frame thread and no thread pool.
  if (hdr) {
    util.av_dict_set(&opts, "preset", "ultrafast", 0);
    util.av_dict_set(&opts, "x265-params", "log-level=error:frame-threads=1:pools=none", 0);
  } else {
    util.av_dict_set(&opts, "preset", "ultrafast", 0);
  }
  const int opened = codec.avcodec_open2(ctx.get(), enc, &opts);
  // The dictionary is freed before the check, so a failed open does not keep it.
  util.av_dict_free(&opts);
  Check(opened, "open encoder");
  AVStream *st = format.avformat_new_stream(oc.get(), nullptr);
  if (!st) throw std::runtime_error("stream");
  Check(codec.avcodec_parameters_from_context(st->codecpar, ctx.get()), "parameters");
  st->time_base = ctx->time_base;
  // PQ also gets content light levels (MaxCLL 600, MaxFALL 400 cd/m²) and mastering display data
  // whose luminance runs from 0.005 to 1000 cd/m².
  if (AClass == TColourClass::Pq) {
    auto *cll = reinterpret_cast<AVContentLightMetadata *>(format.av_stream_new_side_data(
        st, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, sizeof(AVContentLightMetadata)));
    auto *md = reinterpret_cast<AVMasteringDisplayMetadata *>(format.av_stream_new_side_data(
        st, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, sizeof(AVMasteringDisplayMetadata)));
    if (!cll || !md) throw std::runtime_error("side data");
    *cll = AVContentLightMetadata{600, 400};
    *md = AVMasteringDisplayMetadata{};
    const AVRational primaries[3][2] = {{{34000, 50000}, {16000, 50000}},
                                        {{13250, 50000}, {34500, 50000}},
                                        {{7500, 50000}, {3000, 50000}}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 2; ++j) md->display_primaries[i][j] = primaries[i][j];
    md->white_point[0] = AVRational{15635, 50000};
    md->white_point[1] = AVRational{16450, 50000};
    md->min_luminance = AVRational{50, 10000};
    md->max_luminance = AVRational{1000, 1};
    md->has_primaries = md->has_luminance = 1;
  }
  // The configuration record's fields are set as listed, and everything else is zeroed first.
  if (AClass == TColourClass::DolbyVisionHlg) {
    auto *dovi = reinterpret_cast<AVDOVIDecoderConfigurationRecord *>(format.av_stream_new_side_data(
        st, AV_PKT_DATA_DOVI_CONF, sizeof(AVDOVIDecoderConfigurationRecord)));
    if (!dovi) throw std::runtime_error("side data");
    *dovi = AVDOVIDecoderConfigurationRecord{};
    dovi->dv_version_major = 1;
    dovi->dv_profile = 8;
    dovi->dv_level = 1;
    dovi->rpu_present_flag = 1;
    dovi->bl_present_flag = 1;
    dovi->dv_bl_signal_compatibility_id = 4;
  }
  // All stream parameters and side data are in place before the header is written, which is when
  // the muxer stores them.
  Check(format.avio_open(&oc->pb, APath.c_str(), AVIO_FLAG_WRITE), "open " + APath);
  Check(format.avformat_write_header(oc.get(), nullptr), "write header");

  ff::FramePtr frame(util.av_frame_alloc());
  frame->format = ctx->pix_fmt;
  frame->width = kBarsWidth;
  frame->height = kBarsHeight;
  Check(util.av_frame_get_buffer(frame.get(), 0), "picture");
  const int bits = hdr ? 10 : 8;
  // Writes one sample: 10-bit planes hold 16-bit words, 8-bit planes hold bytes.
  auto put = [&](int APlane, int AX, int AY, int AValue) {
    uint8_t *row = frame->data[APlane] + static_cast<ptrdiff_t>(AY) * frame->linesize[APlane];
    if (bits > 8)
      reinterpret_cast<uint16_t *>(row)[AX] = static_cast<uint16_t>(AValue);
    else
      row[AX] = static_cast<uint8_t>(AValue);
  };
  for (int x = 0; x < kBarsWidth; ++x) {
    // Column x belongs to bar x·N/320 for N bars; with 8 bars, for example, column 45 is bar 1.
    const std::array<int, 3> yuv = BarYuv(AClass, x * kColourBars / kBarsWidth, bits);
    for (int y = 0; y < kBarsHeight; ++y) put(0, x, y, yuv[0]);
    // Chroma is half size in both directions (4:2:0), so even columns fill chroma column x/2 in
    // rows 0 to 89.
    if (x % 2 == 0)
      for (int y = 0; y < kBarsHeight / 2; ++y) {
        put(1, x / 2, y, yuv[1]);
        put(2, x / 2, y, yuv[2]);
      }
  }
  ff::PacketPtr pkt(codec.av_packet_alloc());
  // Hands every ready packet to the muxer, rescaled from 1/25 to the stream's time base, which the
  // muxer may change while writing the header. It returns when the encoder wants more input or has
  // finished.
  auto drain = [&] {
    for (;;) {
      const int r = codec.avcodec_receive_packet(ctx.get(), pkt.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      Check(r, "encode");
      codec.av_packet_rescale_ts(pkt.get(), ctx->time_base, st->time_base);
      pkt->stream_index = st->index;
      Check(format.av_interleaved_write_frame(oc.get(), pkt.get()), "write packet");
    }
  };
  for (int i = 0; i < kBarsFrames; ++i) {
    // Made writable before each send because the encoder may still hold a reference to the
    // previous picture. The pixels are kept, so every picture shows the same bars.
    Check(util.av_frame_make_writable(frame.get()), "writable");
    frame->pts = i;
    Check(codec.avcodec_send_frame(ctx.get(), frame.get()), "encode");
    drain();
  }
  // A null frame flushes the delayed packets, and drain then ends on AVERROR_EOF.
  Check(codec.avcodec_send_frame(ctx.get(), nullptr), "flush");
  drain();
  Check(format.av_write_trailer(oc.get()), "write trailer");
}

// An empty string for a null name.
std::string NameOr(const char *AName) {
  return AName ? AName : "";
}

}  // namespace

// Writes each colour clip once per process and caches its path. If writing throws
// std::runtime_error (for example, when libx265 is missing), the cached path is empty and later
// calls return it without trying again.
const std::string &ColourClip(TColourClass AClass) {
  static std::mutex lock;
  static std::map<TColourClass, std::string> made;
  (void)HasEncoder("aac");  // loads the libraries
  std::lock_guard<std::mutex> g(lock);
  auto it = made.find(AClass);
  if (it != made.end()) return it->second;
  // The names follow the enum's order and are indexed by its value.
  static const char *const kNames[] = {"hlg.mp4", "pq.mkv", "dolby-vision-hlg.mkv", "sdr601.mp4",
                                       "sdr-untagged.mp4"};
  std::string path = FixtureDir() + "/colour-" + kNames[static_cast<int>(AClass)];
  try {
    WriteColourClip(AClass, path);
  } catch (const std::runtime_error &) {
    path.clear();
  }
  return made.emplace(AClass, path).first->second;
}

// Returns FFmpeg's names for the best video stream's colour tags. A field is empty when FFmpeg has
// no name for its value, and all fields stay default when the file or its video cannot be probed.
TColourTags ReadColourTags(const std::string &APath) {
  (void)HasEncoder("aac");
  TColourTags t;
  AVFormatContext *raw = nullptr;
  if (format.avformat_open_input(&raw, APath.c_str(), nullptr, nullptr) < 0) return t;
  ff::FormatInputPtr ic(raw);
  if (format.avformat_find_stream_info(ic.get(), nullptr) < 0) return t;
  const int v = format.av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (v < 0) return t;
  const AVCodecParameters *par = ic->streams[v]->codecpar;
  t.Primaries = NameOr(util.av_color_primaries_name(par->color_primaries));
  t.Transfer = NameOr(util.av_color_transfer_name(par->color_trc));
  t.Matrix = NameOr(util.av_color_space_name(par->color_space));
  t.Range = NameOr(util.av_color_range_name(par->color_range));
  return t;
}

// Averages RGB over the middle half of each bar in both directions, where ARow(y) must return an
// RGB24 row. With bars 40 pixels wide and 180 rows, bar 1 averages columns 50 to 69 over rows 45
// to 134, which is 1800 pixels.
TBarColours BarColoursOf(int AWidth, int AHeight,
                         const std::function<const uint8_t *(int)> &ARow) {
  // The middle half of each bar, rows and columns: away from the chroma's blur at edges.
  TBarColours bars(kColourBars, {0, 0, 0});
  const double barWidth = static_cast<double>(AWidth) / kColourBars;
  for (int b = 0; b < kColourBars; ++b) {
    const int x0 = static_cast<int>((b + 0.25) * barWidth);
    const int x1 = static_cast<int>((b + 0.75) * barWidth);
    for (int y = AHeight / 4; y < AHeight * 3 / 4; ++y) {
      const uint8_t *row = ARow(y);
      for (int x = x0; x < x1; ++x)
        for (int c = 0; c < 3; ++c) bars[b][c] += row[x * 3 + c];
    }
    // The divisor matches the loop bounds, so each bar's sum becomes its mean of 0 to 255 per
    // channel.
    const double pixels = static_cast<double>(x1 - x0) * (AHeight * 3 / 4 - AHeight / 4);
    for (double &c : bars[b]) c /= pixels;
  }
  return bars;
}

// Decodes the first picture of the best video stream and converts it to RGB24 at its own size. Any
// failing step returns an empty list.
TBarColours ReadBarColours(const std::string &APath) {
  (void)HasEncoder("aac");
  AVFormatContext *raw = nullptr;
  if (format.avformat_open_input(&raw, APath.c_str(), nullptr, nullptr) < 0) return {};
  ff::FormatInputPtr ic(raw);
  if (format.avformat_find_stream_info(ic.get(), nullptr) < 0) return {};
  const int v = format.av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (v < 0) return {};
  AVStream *st = ic->streams[v];
  const AVCodec *dec = codec.avcodec_find_decoder(st->codecpar->codec_id);
  if (!dec) return {};
  ff::CodecContextPtr ctx(codec.avcodec_alloc_context3(dec));
  codec.avcodec_parameters_to_context(ctx.get(), st->codecpar);
  ctx->thread_count = 1;
  if (codec.avcodec_open2(ctx.get(), dec, nullptr) < 0) return {};
  ff::PacketPtr pkt(codec.av_packet_alloc());
  ff::FramePtr frame(util.av_frame_alloc());
  bool got = false;
  auto receive = [&] { got = codec.avcodec_receive_frame(ctx.get(), frame.get()) >= 0; };
  // Stops at the first decoded picture, and packets of other streams are skipped.
  while (!got && format.av_read_frame(ic.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == v && codec.avcodec_send_packet(ctx.get(), pkt.get()) >= 0) receive();
    codec.av_packet_unref(pkt.get());
  }
  // A decoder that holds pictures back gives the first one only after the end-of-stream flush.
  if (!got) {
    codec.avcodec_send_packet(ctx.get(), nullptr);
    receive();
  }
  if (!got) return {};
  const int w = frame->width, h = frame->height;
  std::unique_ptr<SwsContext, ff::SwsDeleter> sws(scale.sws_getContext(
      w, h, static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_RGB24, SWS_BICUBIC,
      nullptr, nullptr, nullptr));
  if (!sws) return {};
  // An unspecified matrix is read as BT.601; any other value is the frame's colour-space number,
  // passed straight to sws_getCoefficients.
  const int matrix = frame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_ITU601 : frame->colorspace;
  const int fullIn = frame->color_range == AVCOL_RANGE_JPEG;
  // The output is full range with neutral brightness, contrast and saturation (1 << 16 is 1.0 in
  // swscale's fixed point). The RGB therefore reflects the coded signal, with no tone mapping.
  scale.sws_setColorspaceDetails(sws.get(), scale.sws_getCoefficients(matrix), fullIn,
                                 scale.sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                                 1 << 16);
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  uint8_t *dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {w * 3, 0, 0, 0};
  scale.sws_scale(sws.get(), frame->data, frame->linesize, 0, h, dst, dstStride);
  return BarColoursOf(w, h, [&](int y) { return rgb.data() + static_cast<size_t>(y) * w * 3; });
}

}  // namespace qvtest
