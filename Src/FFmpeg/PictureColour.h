// A picture's colour: what a source's pictures mean (primaries, transfer, matrix, range),
// whether they are HDR, the filters that tone-map HDR pictures to BT.709 for an 8-bit
// output, and the colour tags an output is given. Shared by the engine and the preview.
#pragma once

#include <string>
#include <vector>

#include "../FFmpegLoader/MediaHeaders.h"

namespace engine {

struct TPictureColour {
  AVColorPrimaries Primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic Transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace Matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorRange Range = AVCOL_RANGE_UNSPECIFIED;
  friend bool operator==(const TPictureColour &, const TPictureColour &) = default;
};

// The colour a stream's parameters or a decoded picture state, as the libraries hold it.
// Their fields keep the codes a file gives, and a damaged file's may lie outside the
// enumerations (such a value may not even be read as the enumeration's type): those
// count as unstated.
[[nodiscard]] TPictureColour StatedColour(const AVCodecParameters *APar);
[[nodiscard]] TPictureColour StatedColour(const AVFrame *AFrame);

// The HDR transfers phones and HDR films use; None for everything else.
enum class THdrTransfer { None, Hlg, Pq };

// The colour of AStream's pictures as its codec parameters state it. A Dolby Vision film
// whose base layer is meant to play as HLG (a phone's profile 8.4) or as HDR10 (8.1) is
// given that layer's transfer, BT.2020 primaries and matrix: that is what a player
// without Dolby Vision shows, and the tags of such files are often missing.
[[nodiscard]] TPictureColour SourceColour(const AVStream *AStream);
[[nodiscard]] THdrTransfer HdrTransferOf(const TPictureColour &AColour);

// The brightest light (cd/m²) the stream says it holds: its content light level (MaxCLL),
// else its mastering display's peak; else the nominal 1000 cd/m² of HLG and of most PQ
// masters. Implausible values (below 100 or above 10000) count as absent.
[[nodiscard]] double HdrPeakNits(const AVStream *AStream);

// One filter of a chain: its name and arguments.
struct TFilterStep {
  std::string Name;
  std::string Args;
};

// The filters that bring HDR pictures (AColour, transfer HLG or PQ) with the given peak
// to BT.709 SDR pictures of format AOutput: to linear light, to BT.709 primaries, the
// tone curve, to the BT.709 transfer and matrix in AOutput's range. Empty when AColour is
// not HDR.
[[nodiscard]] std::vector<TFilterStep> ToneMapFilters(const TPictureColour &AColour,
                                                      double APeakNits, AVPixelFormat AOutput);
// The same as a filter description ("zscale=...,format=...,..."; "" when not HDR).
[[nodiscard]] std::string ToneMapFilterText(const TPictureColour &AColour, double APeakNits,
                                            AVPixelFormat AOutput);
// True when the libraries have the filters the tone mapping needs.
[[nodiscard]] bool ToneMapAvailable();

// True for a picture format of at most 8 bits per component: an HDR picture must be
// tone-mapped to go there.
[[nodiscard]] bool EightBitFormat(AVPixelFormat AFormat);
// True for a format whose values span the full range (yuvj*, RGB, grey in a JPEG sense).
[[nodiscard]] bool FullRangeFormat(AVPixelFormat AFormat);

// The colour tags of an output of format AOutput made from a source of colour ASource,
// format ASourceFormat and picture size AWidth × AHeight: BT.709 everywhere when
// tone-mapped; otherwise what the source states, with what it leaves unstated filled in
// by its size (BT.709 from 720 lines or 1280 columns up, BT.601 of 625-line PAL for 576
// and 288 lines, of 525-line NTSC (SMPTE 170M) below); an RGB source's pictures get the
// matrix the scaler converts them with (BT.601). The range is limited unless the values
// stay full: a full-range source in a format the scaler does not bring down, or an output
// format that is full itself (JPEG-range, RGB; RGB outputs get the matrix "RGB").
[[nodiscard]] TPictureColour OutputColour(const TPictureColour &ASource,
                                          AVPixelFormat ASourceFormat, bool AToneMapped,
                                          AVPixelFormat AOutput, int AWidth, int AHeight);

// The tags of a copied stream of pictures of format AFormat, AWidth × AHeight: every tag
// the source states stays as it is; what it leaves unstated is filled in as OutputColour
// fills it for an encoded stream of the same pictures.
[[nodiscard]] TPictureColour CopiedColour(const TPictureColour &ASource, AVPixelFormat AFormat,
                                          int AWidth, int AHeight);

// True when the muxer of AFormat writes a video stream's colour tags in the container
// itself (MP4 and MOV a 'colr' box, Matroska and WebM a Colour element; MOV holds no
// range). Others (AVI, 3GP, FLV, ASF, MPEG-PS/TS) keep only what the codec's own headers
// say.
[[nodiscard]] bool ContainerHoldsColour(const AVOutputFormat *AFormat);

// The bitstream filter, with its options ("h264_metadata=colour_primaries=6:..."), that
// writes AColour into the headers of a stream of codec ACodec: the VUI of an H.264 or
// HEVC sequence parameter set, an MPEG-2 sequence display extension (which has no range:
// MPEG-2 pictures are limited-range). "" for codecs whose headers hold no colour the
// libraries can rewrite (MPEG-4 Part 2, H.263, VP9, AV1, ...), or when AColour states
// nothing.
[[nodiscard]] std::string ColourBitstreamFilter(AVCodecID ACodec, const TPictureColour &AColour);

}  // namespace engine
