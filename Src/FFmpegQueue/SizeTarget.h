// Fitting a film into a size the user names ("压缩到指定大小"): the sums that turn a size
// into a video bit rate, the container's share of the file, and the smallest size that
// still gives a watchable picture. Plain arithmetic; the run itself is TFFmpeg's.
#pragma once

#include <cstdint>
#include <string>

// One megabyte of a size target: 1,000,000 bytes, so a file that fits N MB also fits
// N MiB (the mail and chat limits people type are one or the other).
inline constexpr int64_t kSizeTargetMegabyte = 1000000;
// The share of the target a plan aims at: the encoders land within a few per cent of the
// rate they are given, and the file must never pass the target.
inline constexpr double kSizeTargetAim = 0.95;
// How far a measured pass of an encoder without shared statistics may miss the rate it
// was asked before another measured pass is run.
inline constexpr double kSizeTargetMeasuredSlack = 0.03;

struct TSizeTargetFacts {
  int64_t TargetBytes = 0;
  int64_t DurationUs = 0;  // of the part converted
  int Width = 0, Height = 0;
  double FrameRate = 0;      // pictures per second of the output
  int64_t AudioBitRate = 0;  // bit/s of the sound written; 0 without sound
  std::string Format;        // the muxer's name: "mp4", "matroska", "avi", "mpegts", …
  std::string VideoEncoder;  // "libx264", "libsvtav1", …
};

// What the container adds around APayloadBytes written in APackets packets over
// ADurationUs (headers, index, packet headers), in bytes. A muxer not in the table is
// counted like Matroska, the most wasteful of the common ones.
[[nodiscard]] int64_t MuxOverheadBytes(const std::string &AFormat, int64_t APayloadBytes,
                                       int64_t APackets);

// Packets of a film of ADurationUs: its pictures and about 50 sound packets a second.
[[nodiscard]] int64_t EstimatedPackets(const TSizeTargetFacts &AFacts);

// The video bit rate (bit/s) that fills kSizeTargetAim of the target beside the sound
// (AAudioBytes as measured, or from the facts' rate when negative) and the container's
// share. 0 when nothing is left for the pictures.
[[nodiscard]] int64_t SizeTargetVideoBitRate(const TSizeTargetFacts &AFacts,
                                             int64_t AAudioBytes = -1, int64_t APackets = -1);

// The least video bit rate that still gives a watchable picture at the facts' size and
// rate: bits per pixel and picture by the encoder's generation (0.01 for H.264, HEVC,
// VP9 and AV1, whose pictures at that rate are soft but whole; 0.025 for the older ones,
// which break into blocks sooner), never below 32 kbit/s.
[[nodiscard]] int64_t SmallestVideoBitRate(const TSizeTargetFacts &AFacts);

// The smallest target (bytes) that gives the pictures SmallestVideoBitRate.
[[nodiscard]] int64_t SmallestSizeTarget(const TSizeTargetFacts &AFacts);

// Whether the encoder's two passes share statistics (libx264, libx265, libvpx, libaom).
// Others get a first pass that is measured and a second one at the rate corrected by what
// the first gave.
[[nodiscard]] bool EncoderHasTwoPass(const std::string &AEncoder);

// "12.5 MB" style text of a byte count, rounded up to a tenth of a megabyte.
[[nodiscard]] std::string MegabytesText(int64_t ABytes);

// The Chinese refusal of a target below the floor, naming the smallest sensible size.
[[nodiscard]] std::string SizeTargetRefusal(const TSizeTargetFacts &AFacts);
// A text every such refusal holds.
inline constexpr const char *kSizeTargetRefusalMark = " 太小：";
