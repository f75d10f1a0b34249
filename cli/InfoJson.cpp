/*
 * Turns a probed file into one JSON object: the container's facts, a tags object, and a streams
 * array with one entry per probed stream. Each stream is typed video, audio, subtitle or other,
 * and each kind writes only its own facts. IntOrNull and StrOrNull turn the probe's markers for an
 * unknown value into null. Nested parts are built as separate objects and inserted as raw text, so
 * each must already be complete JSON.
 */
#include "InfoJson.h"

#include "AVProbe.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "JsonText.h"

namespace cli {
namespace {

void IntOrNull(TJsonObject &AObject, const char *AKey, int64_t AValue) {
  // A negative value marks an unknown fact; zero is kept as 0.
  if (AValue < 0)
    AObject.Null(AKey);
  else
    AObject.Int(AKey, AValue);
}

void StrOrNull(TJsonObject &AObject, const char *AKey, const std::string &AValue) {
  // An empty string becomes null rather than "".
  if (AValue.empty())
    AObject.Null(AKey);
  else
    AObject.Str(AKey, AValue);
}

// The libraries' short name of the stream's codec ("h264"); the probe's text, which adds
// the long name, goes into "codec_long_name".
std::string CodecName(TAVProbe &AProbe, int AStream) {
  const AVFormatContext *ic = AProbe.FileHandle();
  // An out-of-range index or no open file gives "", which the caller writes as an empty string,
  // not null.
  if (ic == nullptr || AStream < 0 || AStream >= static_cast<int>(ic->nb_streams)) return "";
  const char *name = ff::codec.avcodec_get_name(ic->streams[AStream]->codecpar->codec_id);
  return name ? name : "";
}

}  // namespace

std::string InfoJson(TAVProbe &AProbe) {
  const TFileStreamInfo file = AProbe.FileStreamInfo();
  TJsonObject o;
  o.Str("file", AProbe.FileName())
      .Str("format", AProbe.FormatName())
      .Str("format_long_name", AProbe.FormatLongName());
  IntOrNull(o, "size", AProbe.FileSize());
  IntOrNull(o, "duration_us", file.Duration);
  IntOrNull(o, "start_us", file.StartTime);
  IntOrNull(o, "bit_rate", file.BitRate);
  TJsonObject tags;
  const std::pair<const char *, const std::string *> texts[] = {
      {"title", &file.Title},     {"author", &file.Author}, {"copyright", &file.Copyright},
      {"comment", &file.Comment}, {"album", &file.Album},   {"genre", &file.Genre}};
  // Tags are written only when present, so a file without any gives "tags": {}.
  for (const auto &[key, value] : texts)
    if (!value->empty()) tags.Str(key, *value);
  // A year or track of 0 or less counts as absent and is left out.
  if (file.Year > 0) tags.Int("year", file.Year);
  if (file.Track > 0) tags.Int("track", file.Track);
  o.Raw("tags", tags.Text());
  std::string streams = "[";
  for (int i = 0; i < AProbe.StreamCount(); ++i) {
    TJsonObject s;
    s.Int("index", i);
    if (AProbe.IsVideoStream(i)) {
      const TVideoStreamInfo v = AProbe.VideoStreamInfo(i);
      s.Str("type", "video").Str("codec", CodecName(AProbe, i)).Str("codec_long_name", v.CodecName);
      IntOrNull(s, "width", v.Width);
      IntOrNull(s, "height", v.Height);
      // Written as a fraction string, so a rate like 30000/1001 stays exact; a zero numerator or
      // denominator gives null.
      if (v.FrameRate.num > 0 && v.FrameRate.den > 0)
        s.Str("frame_rate",
              std::to_string(v.FrameRate.num) + "/" + std::to_string(v.FrameRate.den));
      else
        s.Null("frame_rate");
      if (v.AspectRatio > 0)
        s.Num("aspect_ratio", v.AspectRatio);
      else
        s.Null("aspect_ratio");
      IntOrNull(s, "bit_rate", v.BitRate);
      IntOrNull(s, "duration_us", v.DurationScaled);
      StrOrNull(s, "language", v.Language);
    } else if (AProbe.IsAudioStream(i)) {
      const TAudioStreamInfo a = AProbe.AudioStreamInfo(i);
      s.Str("type", "audio").Str("codec", CodecName(AProbe, i)).Str("codec_long_name", a.CodecName);
      IntOrNull(s, "sample_rate", a.SampleRate);
      IntOrNull(s, "channels", a.Channels);
      IntOrNull(s, "bit_rate", a.BitRate);
      IntOrNull(s, "duration_us", a.DurationScaled);
      StrOrNull(s, "language", a.Language);
    } else if (AProbe.IsSubtitleStream(i)) {
      const TSubtitleStreamInfo t = AProbe.SubtitleStreamInfo(i);
      s.Str("type", "subtitle")
          .Str("codec", CodecName(AProbe, i))
          .Str("codec_long_name", t.CodecName);
      StrOrNull(s, "language", t.Language);
    } else {
      s.Str("type", "other");
    }
    // Commas go only between entries, so a file with no streams gives "[]".
    streams += (i ? "," : "") + s.Text();
  }
  o.Raw("streams", streams + "]");
  return o.Text();
}

}  // namespace cli
