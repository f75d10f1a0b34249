// Small helpers shared by the engine's files: formatted texts and logging through the
// process-wide log sink.
#pragma once

#include <string>
#include <vector>

#include "../FFUtils/FFUtils.h"
#include "../FFmpegLoader/MediaHeaders.h"
#include "../FFmpegLogger/FFmpegLogger.h"

struct AVOutputFormat;

namespace engine {

std::string Format(const char *AFormat, ...) __attribute__((format(printf, 1, 2)));
void EngineLog(TLogLevel ALevel, const std::string &AMsg);
void EngineLogF(TLogLevel ALevel, const char *AFormat, ...) __attribute__((format(printf, 2, 3)));
[[nodiscard]] std::string LowerText(const std::string &AText);
// The encoder to use for a name the catalogue gives: names this library generation no
// longer has are mapped to their successor (logged); others are returned unchanged. With
// a container given, a successor that container cannot carry is not used, so that the
// lookup reports the missing encoder by its own name.
[[nodiscard]] std::string SubstituteEncoder(const std::string &AName,
                                            const AVOutputFormat *AFormat = nullptr);

// The filtering library, loaded by the first conversion that needs it where the process
// started without it (see kConvertLibraries). False, with the loader's reason logged,
// when it cannot be loaded.
[[nodiscard]] bool FiltersLoaded();

// How strongly an automatic map prefers a stream among those of its type (higher wins,
// ties go to the earlier stream): a main track over a commentary or an audio description,
// a default track over others, then the one with more frames. -1 for a stream it never
// takes: a discarded one, or a cover picture (it is not a film).
[[nodiscard]] int64_t AutoMapRank(const AVStream *AStream);
// The stream of AType in AFile that an automatic map takes; -1 when there is none.
[[nodiscard]] int BestStreamOf(const AVFormatContext *AFile, AVMediaType AType);

// True for an output whose sound beside pictures is a plain run of samples, without a
// start time or gaps of its own (AVI): sound that starts late or has holes must be
// filled with silence there to stay with the pictures.
[[nodiscard]] bool SoundKeepsNoTimesBesidePictures(const AVFormatContext *AOutput);

// True for 8-bit 4:2:0 colour pictures (planar or not, with or without alpha): what
// players and devices decode.
[[nodiscard]] bool PlainPictureFormat(AVPixelFormat AFormat);

// The clockwise turn, 0, 90, 180 or 270 degrees, that stands AStream's pictures upright
// as its container says they are shown (its display matrix). 0 without a matrix, for a
// mirrored one, and for angles that are not quarter turns.
[[nodiscard]] int DisplayRotation(const AVStream *AStream);

// The filters that turn a picture clockwise by ATurn (a DisplayRotation), in order: none,
// one transpose, or the two flips of a half turn. Args is null for a filter without.
struct TTurnFilter {
  const char *Name;
  const char *Args;
};
[[nodiscard]] std::vector<TTurnFilter> TurnFilters(int ATurn);
// The same as a filter description ("transpose=dir=clock", "hflip,vflip"; "" for none).
[[nodiscard]] std::string TurnFilterText(int ATurn);

// Brings a picture size to the nearest one the encoder takes in AFormat (ties go to the
// smaller): H.264, HEVC, Xvid and Windows Media need whole chroma samples (even sizes
// in 4:2:0), H.263+ multiples of 4. True when the size changed.
bool RoundToEncoderSize(const char *AEncoder, AVPixelFormat AFormat, int &AWidth, int &AHeight);

// How much shorter than the converted part (µs) an output may be and still count as
// whole: frame and packet rounding and encoder delay, with room for streams that end a
// little apart. Short sources get a share of their length, never seconds.
[[nodiscard]] int64_t OutputShortfallAllowed(int64_t AConverted);
// How much longer an output may announce itself than the converted part (µs): sound or
// pictures placed beyond it by a wrong time stamp make it hours or days long.
[[nodiscard]] int64_t OutputExcessAllowed(int64_t AConverted);
// How far a source may end before its announced end (µs) and still be whole: a
// container's announced duration is rounded and guessed, but a short source that gave a
// small part of itself ended early.
[[nodiscard]] int64_t SourceShortfallAllowed(int64_t AAnnounced);
// How much shorter than what was given to its encoder one written stream may be (µs):
// the encoder's delay and padding, a frame or two.
[[nodiscard]] int64_t StreamShortfallAllowed(int64_t AGiven);

// True when a subtitle stream of codec AFrom can be encoded as AInto: text to text,
// pictures to pictures, and only from a codec the libraries can decode.
[[nodiscard]] bool SubtitleConvertible(AVCodecID AFrom, AVCodecID AInto);

// Copies into AInto (without replacing what it has) the container tags of a source that
// say something about its content: title, artist, dates, the place, the camera... Tags
// about the source file itself (its brand, the program that wrote it, its length) stay
// behind. The names phones write in their own key space (a QuickTime film's
// "com.apple.quicktime.location.ISO6709", make and model) are given the common names the
// muxers know.
void CarryContainerTags(AVDictionary **AInto, const AVDictionary *AFrom);

// True for an output format that keeps a song's cover as an attached picture stream: MP3,
// M4A and FLAC (an .mp4 is a film's container and gets none). Ogg keeps it as a Vorbis
// comment instead (VorbisCoverComment).
[[nodiscard]] bool HoldsCoverPicture(const AVOutputFormat *AFormat);
// True for an output format whose tags are Vorbis comments (Ogg).
[[nodiscard]] bool HoldsVorbisComments(const AVOutputFormat *AFormat);
// True for ASF (WMA, WMV): a song's cover goes into its header (AsfCover.h).
[[nodiscard]] bool IsAsfFormat(const AVOutputFormat *AFormat);
// The MIME type of a cover picture of codec ACodec (JPEG, PNG, BMP); null for others,
// which no container's cover field takes.
[[nodiscard]] const char *CoverMimeType(AVCodecID ACodec);
// The "METADATA_BLOCK_PICTURE" comment that carries a front cover in an Ogg file: a FLAC
// picture block in base64. Empty for a picture that is not JPEG, PNG or BMP.
[[nodiscard]] std::string VorbisCoverComment(const uint8_t *AData, int ASize, AVCodecID ACodec,
                                             int AWidth, int AHeight);

}  // namespace engine
