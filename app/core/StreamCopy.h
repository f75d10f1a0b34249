// Streams that already are what a preset writes are copied, not encoded again: faster,
// and without a generation of quality lost. The window and quorvel-cli decide it here,
// from the source's facts and the row's output record.
#pragma once

#include <cstdint>
#include <string>

#include "EncoderInUse.h"  // kStreamCopyText
#include "FFmpegQueue/OptionRecords.h"

// What the decision needs of a source's first film and first sound stream.
struct TSourceStreams {
  bool HasVideo = false;
  int VideoCodec = 0;     // AVCodecID
  int VideoProfile = -99;  // the codec's profile number (AV_PROFILE_UNKNOWN: -99)
  int PixFmt = -1;         // AVPixelFormat
  int Width = 0, Height = 0;  // as stored
  bool Turned = false;        // shown a quarter turn from how it is stored
  bool ConstantRate = true;   // one picture every 1/FrameRate s (its nominal and average rates agree)
  bool VideoDecodes = false;  // its first pictures decode
  double FrameRate = 0;       // average, frames per second
  int64_t VideoBitRate = -1;  // bit/s; -1 unknown
  bool HasAudio = false;
  int AudioCodec = 0;  // AVCodecID
  int AudioProfile = -99;
  int SampleRate = 0;
  int Channels = 0;
  int64_t AudioBitRate = -1;
  bool AudioDecodes = false;  // its first sound decodes
  // Sound read as a bare run of frames (ADTS AAC) with no header that vouches for one
  // layout and rate throughout: such files often change both midway.
  bool BareAudio = false;
  std::string Container;  // the source's demuxer name
};

// Reads those facts with the media libraries; both Has* false when the file cannot be read.
[[nodiscard]] TSourceStreams ReadSourceStreams(const std::string &APath);

struct TStreamCopy {
  bool Video = false;
  bool Audio = false;
  [[nodiscard]] bool Any() const { return Video || Audio; }
};

// Which of the source's streams fit the output record AOutput as they are: the codec the
// output would be encoded with, in a profile and picture format that devices play (8-bit
// 4:2:0; H.264 Baseline, Main or High; HEVC Main; MPEG-4 Simple or Advanced Simple; AAC LC
// or HE), the output's size and rate (or "keep"), its sample rate and channels (or
// "keep"), a bit rate not above the output's, and a container that carries the codec.
// Anything that changes the pictures or the sound (filters, a crop, an aspect, a disc
// target, the volume, even loudness, a start offset) makes that stream encoded, and so do a source whose
// first frames do not decode (a damaged file is reported, not copied), pictures that come
// at a varying rate, a turned picture for a container that cannot say so (only the MP4
// family can), and bare ADTS sound.
[[nodiscard]] TStreamCopy StreamsThatFit(const TSourceStreams &ASource, const TOutputOptions &AOutput);

// Turns the record's fitting streams into copies ("copy" codecs, no encoder preset).
void ApplyStreamCopy(TOutputOptions &AOutput, TStreamCopy ACopy);
// Both steps for the source ASource: reads its facts and copies what fits in AOutput.
TStreamCopy CopyFittingStreams(const std::string &ASource, TOutputOptions &AOutput);
// The row's tip for a record with copied streams ("视频：直接复制（不重新编码）", one line
// per copied stream); empty when nothing is copied.
[[nodiscard]] std::string StreamCopyTip(const TOutputOptions &AOutput);


// system.ini: [Convert] CopyFittingStreams, "1" (default) or "0".
class TIniFile;
[[nodiscard]] bool ReadCopyFittingStreams(TIniFile &AIni);
void WriteCopyFittingStreams(TIniFile &AIni, bool AOn);
