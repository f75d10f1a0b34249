// The copy decisions of the rows that do not encode ("仅转换格式（不重新编码）",
// "提取音频（不重新编码）"), as plain functions of the source's codecs: the window's
// and quorvel-cli's records and the options dialog's note all come from here.
#pragma once

#include <string>

#include "PresetRows.h"

// The codecs of a source's first streams, as the libraries name them ("h264", "aac");
// empty when the source has no such stream.
struct TSourceCodecs {
  std::string Video, Audio, Subtitle;
};

struct AVFormatContext;

// The codecs of an opened container's first streams (a cover picture is no video).
[[nodiscard]] TSourceCodecs SourceCodecsOf(const AVFormatContext *AContainer);
// The same for a file, opened and closed here; empty when it cannot be read.
[[nodiscard]] TSourceCodecs ReadSourceCodecs(const std::string &AFileName);

// True when a file named AFileName (its container follows from the extension) can
// hold a stream of ACodec. Needs the libraries; false without them.
[[nodiscard]] bool ContainerHolds(const std::string &AFileName, const std::string &ACodec);

// The file type the sound of ACodec is copied into, with dot (AAC ".m4a", MP3 ".mp3",
// Opus and Vorbis ".ogg", FLAC ".flac", AC-3 ".ac3"); empty for any other codec.
[[nodiscard]] std::string ExtractedAudioExtension(const std::string &ACodec);

struct TCopyDecision {
  std::string Ext;         // the output's extension, with dot
  std::string VideoCodec;  // "copy", the encoder used instead, or empty (no video)
  std::string AudioCodec;  // "copy", the encoder used instead, or empty (no sound)
  bool DropSubtitles = false;
  std::string Note;  // what is not copied and why, in Chinese; empty when all is
};

// What a row of AHandling with extension ARowExt does with a source of ASource codecs.
// A stream the container cannot hold is encoded to the codec such files usually
// carry (H.264, AAC); subtitles it cannot hold are left out.
[[nodiscard]] TCopyDecision DecideStreamCopy(TStreamHandling AHandling, const std::string &ARowExt,
                                             const TSourceCodecs &ASource);

// The encoders a copying row falls back to.
inline constexpr const char *kCopyFallbackVideo = "libx264";
inline constexpr const char *kCopyFallbackAudio = "aac";

// Said when a copied film is cut: copying can only start on a key picture.
inline constexpr const char *kCopyCutNote = "复制的视频从开始时间之前最近的关键帧开始。";
