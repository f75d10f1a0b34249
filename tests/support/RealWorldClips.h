// Clips shaped like the files people really have, made at test time with the libraries'
// own encoders and muxers (small and deterministic, cached per process like the fixtures
// of MediaFixtures.h), and a reader that checks what a person would check in an output:
// the streams, picture size and rate, duration, sample count and the tones per channel.
//
// Tones follow MediaFixtures: channel c of a stretch sounds ToneHz + 110 * c.
//
// Usage:
//   const qvtest::TRealClip &clip = qvtest::RealClip(qvtest::TRealClass::AacLayoutChanges);
//   const qvtest::TReadBack out = qvtest::ReadBack(outputPath);
//   double level = qvtest::ToneLevel(out, /*channel*/ 0, 660.0, 1.2, 1.8);
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

enum class TRealClass {
  AacLayoutChanges,     // .aac (ADTS): 1 s stereo, 1 s 5.1, 1 s mono, 44.1 kHz, joined
  AacRateChange,        // .aac (ADTS): 1.5 s stereo at 44.1 kHz, then 1.5 s at 48 kHz
  Mp3Cover,             // .mp3 with an ID3 picture (APIC), 2 s stereo
  M4aCover,             // .m4a (AAC) with a cover (covr), 2 s stereo
  MkvCover,             // .mkv: FLAC sound with a cover picture, 2 s stereo
  FilmCoverCommentary,  // .mp4: mpeg4 320x240 25 fps + AAC stereo 44.1 kHz + a 600x600
                        // cover + a mono 22.05 kHz commentary as second audio, 2 s
  Mov600,               // .mov: mpeg4 160x120 timed in 1/600 s (the container announces
                        // 600 fps; about 23.8 fps in truth) + AAC stereo, 2 s
  MkvSubtitles,         // .mkv: mpeg4 + mono PCM + a SubRip and a DVD bitmap track, 2 s
  TwoProgrammes,        // .ts with two services, 2 s each: the first mpeg2video 320x240
                        // 25 fps + mp2 stereo 44.1 kHz (440/550 Hz); the second
                        // mpeg2video 176x144 30 fps + mp2 mono 48 kHz (1000 Hz)
  PhonePortrait,        // .mp4 as a phone records a portrait film: mpeg4 stored 320x176
                        // lying on its side, with a display matrix turning it a quarter
                        // clockwise (shown 176x320), + AAC stereo 44.1 kHz, 2 s
};

// Every class, in enumeration order.
[[nodiscard]] const std::vector<TRealClass> &AllRealClasses();
// "AacLayoutChanges", ...: the enumerator's name (for test names).
[[nodiscard]] const char *RealClassName(TRealClass AClass);
// The output families ("MP4", "AVI", ...) each class goes through: every family where the
// class's fault showed.
[[nodiscard]] const std::vector<std::pair<TRealClass, std::vector<std::string>>> &
RealClassFamilies();

// A stretch of the main audio track and the tone of its channel 0.
struct TToneStretch {
  double StartSec = 0;
  double EndSec = 0;
  int Channels = 2;
  int SampleRate = 44100;
  double ToneHz = 440;
};

struct TRealClip {
  TRealClass Class{};
  std::string Path;
  double DurationSec = 0;
  // The film's picture (what "keep" must give); Width 0 = no video besides a cover.
  int Width = 0;
  int Height = 0;
  double FrameRate = 0;  // the rate a viewer sees (average)
  bool HasCover = false;
  int AudioTracks = 1;
  int SubtitleTracks = 0;
  int BitmapSubtitleTracks = 0;  // of which are pictures
  std::vector<TToneStretch> Tones;  // main audio track, in time order
  double SoundSec = 0;  // the sound's length when it is not DurationSec (encoder lead-in kept)
};

// The clip of a class (written on first use within the process).
[[nodiscard]] const TRealClip &RealClip(TRealClass AClass);

// ---------------------------------------------------------------- reading back

struct TReadStream {
  std::string Type;   // "video", "audio", "subtitle", ...
  std::string Codec;  // codec name
  bool AttachedPicture = false;
  int Width = 0, Height = 0;
  double FrameRate = 0;  // the libraries' guess for the stream
  int SampleRate = 0, Channels = 0;
  int64_t Frames = 0;  // video: decoded pictures
  std::map<std::string, std::string> Tags;  // the stream's tags, keys in lower case
};

struct TReadBack {
  bool Opened = false;
  std::string Error;
  std::string Format;  // demuxer name
  double DurationSec = 0;
  std::vector<TReadStream> Streams;
  // The container's tags (keys in lower case; an Ogg file's are its sound's comments) and
  // its chapters: start (s) and title.
  std::map<std::string, std::string> Tags;
  std::vector<std::pair<double, std::string>> Chapters;
  // The first audio stream (not attached pictures), decoded and converted to float.
  int AudioRate = 0;
  int64_t AudioSamples = 0;                     // per channel
  std::vector<std::vector<float>> AudioPcm;     // [channel][sample]
  double VideoDurationSec = 0;                  // first video stream: last end - first start
  double VideoStartSec = 0;                     // its first picture's time
  // The first subtitle stream, decoded: each cue's start (s) and text (script lines of
  // text cues; "" for a picture).
  std::vector<std::pair<double, std::string>> Cues;
  [[nodiscard]] int Count(const std::string &AType, bool AWithPictures = false) const;
  [[nodiscard]] const TReadStream *First(const std::string &AType) const;
};

// Opens and fully decodes the first audio and video streams of a file.
[[nodiscard]] TReadBack ReadBack(const std::string &APath);

// What an output made from a clip must hold.
struct TExpectedOutput {
  bool Video = false;  // a picture (only where the clip has a film; never a cover)
  int Width = 0, Height = 0;  // the picture's size
  double Rate = 0;            // and rate
  bool TextSubtitle = false;  // one text subtitle stream, where the clip has a text track
};

// What is wrong with AOutput, made from AClip: the streams present, the picture's size,
// rate and length (within a frame), the sound's length (within a frame and an audio
// frame) and every tone of every stretch in its channels. Empty when nothing is.
[[nodiscard]] std::vector<std::string> OutputProblems(const TRealClip &AClip,
                                                      const TExpectedOutput &AExpected,
                                                      const std::string &AOutput);

// ---------------------------------------------------------------- colour

// Films of colour bars as cameras and phones write them: 320x180, 25 fps, 10 frames, eight
// vertical bars of equal width: the 75% bars of SDR (white, yellow, cyan, green, magenta,
// red, blue; gamma-coded BT.709 values 0.75 and 0) and a highlight white four times as
// bright as the reference white (HDR clips; a 100% white in SDR clips). In the HDR clips
// SDR's white sits at the reference white of BT.2408 (HLG 75%, PQ 203 cd/m²).
enum class TColourClass {
  Hlg,             // .mp4: 10-bit HEVC (libx265), tagged BT.2020 / arib-std-b67, as phones
  Pq,              // .mkv: 10-bit HEVC tagged BT.2020 / smpte2084 with a content light
                   // level of MaxCLL 600 cd/m² and a 1000 cd/m² mastering display
  DolbyVisionHlg,  // .mkv: the Hlg pictures with no colour tags at all, and a Dolby Vision
                   // configuration (profile 8, base layer compatible with HLG)
  Sdr601,          // .mp4: 8-bit H.264 tagged SMPTE 170M (primaries, transfer, matrix)
  SdrUntagged,     // .mp4: 8-bit H.264 without colour tags
};
constexpr int kColourBars = 8;

// The clip of a class (written on first use within the process). Empty when the
// libraries lack its encoder (libx265 for the HDR ones, libx264 for the SDR ones).
[[nodiscard]] const std::string &ColourClip(TColourClass AClass);

// The colour tags of a file's first video stream, by the libraries' names ("bt709",
// "arib-std-b67", "tv", "unknown" for unspecified).
struct TColourTags {
  std::string Primaries, Transfer, Matrix, Range;
};
[[nodiscard]] TColourTags ReadColourTags(const std::string &APath);

// The mean RGB (0..255) of the middle of each bar of the first picture of a file of bars,
// converted to RGB with the file's own matrix and range (BT.601 limited when untagged).
using TBarColours = std::vector<std::array<double, 3>>;
[[nodiscard]] TBarColours ReadBarColours(const std::string &APath);
// The same from an RGB24 picture given row by row.
[[nodiscard]] TBarColours BarColoursOf(int AWidth, int AHeight,
                                       const std::function<const uint8_t *(int)> &ARow);

// Amplitude (0..1) of a sine of AHz in channel AChannel between the two times.
[[nodiscard]] double ToneLevel(const TReadBack &AFile, int AChannel, double AHz, double AFromSec,
                               double AToSec);

}  // namespace qvtest
