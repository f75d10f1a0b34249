/*
 * Works out, from a source's codec names, which streams a copying or extracting row can carry over
 * unchanged and what is re-encoded instead. SourceCodecsOf and ReadSourceCodecs read the first
 * video, audio and subtitle codec of a source. DecideStreamCopy then asks ContainerHolds about
 * each stream and builds the extension, the codec choices, the subtitle flag and a Chinese note.
 * Library calls go through the ff function table; where a checked function is absent, the answer
 * is false or empty.
 */
#include "CopyDecision.h"

#include <cctype>

#include "FFmpegLoader/FFmpegLoader.h"

namespace {

std::string Upper(std::string AText) {
  // The cast to unsigned char keeps toupper defined for bytes above 127, such as those of
  // non-ASCII text.
  for (char &c : AText) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return AText;
}

// "MP4" for ".mp4".
std::string TypeName(const std::string &AExt) {
  // Only a leading dot is stripped: ".mp4" gives "MP4" and "mkv" gives "MKV".
  return Upper(AExt.size() > 1 && AExt[0] == '.' ? AExt.substr(1) : AExt);
}

}  // namespace

bool ContainerHolds(const std::string &AFileName, const std::string &ACodec) {
  if (ACodec.empty() || ff::format.av_guess_format == nullptr ||
      ff::codec.avcodec_descriptor_get_by_name == nullptr)
    return false;
  const AVOutputFormat *of = ff::format.av_guess_format(nullptr, AFileName.c_str(), nullptr);
  const AVCodecDescriptor *d = ff::codec.avcodec_descriptor_get_by_name(ACodec.c_str());
  if (of == nullptr || d == nullptr) return false;
  // The MP4 writer of this generation lists FLAC but writes it only when told that
  // experimental files are fine; players rarely read it.
  if (d->id == AV_CODEC_ID_FLAC && (std::string(of->name) == "mp4" || std::string(of->name) == "mov"))
    return false;
  // avformat_query_codec answers 1 only when the muxer is known to accept the codec. Both 0 and a
  // negative "cannot tell" count as no, so that stream is re-encoded.
  return ff::format.avformat_query_codec(of, d->id, FF_COMPLIANCE_NORMAL) == 1;
}

std::string ExtractedAudioExtension(const std::string &ACodec) {
  struct TFit {
    const char *Codec, *Ext;
  };
  static constexpr TFit kFits[] = {{"aac", ".m4a"},  {"mp3", ".mp3"},   {"opus", ".ogg"},
                                   {"vorbis", ".ogg"}, {"flac", ".flac"}, {"ac3", ".ac3"}};
  // The match is exact and case-sensitive: "aac" gives ".m4a" and "opus" gives ".ogg", while
  // "pcm_s16le" gives empty.
  for (const TFit &f : kFits)
    if (ACodec == f.Codec) return f.Ext;
  return {};
}

TCopyDecision DecideStreamCopy(TStreamHandling AHandling, const std::string &ARowExt,
                               const TSourceCodecs &ASource) {
  TCopyDecision d;
  d.Ext = ARowExt;
  if (AHandling == TStreamHandling::ExtractAudio) {
    // With no sound, the row's own extension is kept and no codec is set.
    if (ASource.Audio.empty()) return d;
    const std::string fit = ExtractedAudioExtension(ASource.Audio);
    if (!fit.empty()) {
      d.Ext = fit;
      d.AudioCodec = "copy";
    } else {
      // Sound with no copy target, such as "pcm_s16le", goes to ".m4a", encoded by
      // kCopyFallbackAudio, and a note says so.
      d.Ext = ".m4a";
      d.AudioCodec = kCopyFallbackAudio;
      d.Note = "音频流（" + ASource.Audio + "）没有可直接复制进去的文件类型，将重新编码为AAC（*.m4a）。";
    }
    return d;
  }
  // An encoding row gets only its own extension back.
  if (AHandling != TStreamHandling::CopyStreams) return d;
  // A dummy name such as "x.mp4" lets the container be guessed from the extension alone.
  const std::string file = "x" + ARowExt;
  const std::string type = TypeName(ARowExt);
  if (!ASource.Video.empty()) {
    if (ContainerHolds(file, ASource.Video)) {
      d.VideoCodec = "copy";
    } else {
      d.VideoCodec = kCopyFallbackVideo;
      // Notes are appended, so a source whose video and audio both fail gets both sentences, video
      // first.
      d.Note += "视频流（" + ASource.Video + "）不能放入" + type + "文件，将重新编码为H.264。";
    }
  }
  if (!ASource.Audio.empty()) {
    if (ContainerHolds(file, ASource.Audio)) {
      d.AudioCodec = "copy";
    } else {
      d.AudioCodec = kCopyFallbackAudio;
      d.Note += "音频流（" + ASource.Audio + "）不能放入" + type + "文件，将重新编码为AAC。";
    }
  }
  // Subtitles are never re-encoded: one the container cannot hold only sets DropSubtitles.
  if (!ASource.Subtitle.empty() && !ContainerHolds(file, ASource.Subtitle)) {
    d.DropSubtitles = true;
    d.Note += "字幕流（" + ASource.Subtitle + "）不能放入" + type + "文件，不会转入。";
  }
  return d;
}

TSourceCodecs SourceCodecsOf(const AVFormatContext *AContainer) {
  TSourceCodecs codecs;
  if (AContainer == nullptr || ff::codec.avcodec_get_name == nullptr) return codecs;
  for (unsigned i = 0; i < AContainer->nb_streams; ++i) {
    const AVStream *st = AContainer->streams[i];
    const AVCodecParameters *par = st->codecpar;
    // A cover picture is not the film.
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      continue;
    // For each kind, only the first stream's name is kept, because later streams find the slot
    // filled. Data and attachment streams have no slot.
    std::string *slot = par->codec_type == AVMEDIA_TYPE_VIDEO      ? &codecs.Video
                        : par->codec_type == AVMEDIA_TYPE_AUDIO    ? &codecs.Audio
                        : par->codec_type == AVMEDIA_TYPE_SUBTITLE ? &codecs.Subtitle
                                                                   : nullptr;
    const char *name = ff::codec.avcodec_get_name(par->codec_id);
    if (slot && slot->empty() && name) *slot = name;
  }
  return codecs;
}

TSourceCodecs ReadSourceCodecs(const std::string &AFileName) {
  if (AFileName.empty() || ff::format.avformat_open_input == nullptr) return {};
  AVFormatContext *ic = nullptr;
  // After a failed open there is nothing to close. After a successful open the input is closed
  // even when stream probing fails, and empty codecs are returned.
  if (ff::format.avformat_open_input(&ic, AFileName.c_str(), nullptr, nullptr) < 0) return {};
  TSourceCodecs codecs;
  if (ff::format.avformat_find_stream_info(ic, nullptr) >= 0) codecs = SourceCodecsOf(ic);
  ff::format.avformat_close_input(&ic);
  return codecs;
}
