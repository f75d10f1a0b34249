/*
 * Turns a byte target into a video bit rate, and works out the smallest target worth trying. The
 * muxer's cost (a fixed part, a part per packet and a share of every byte) is looked up by format
 * name. That cost and the sound are taken off kSizeTargetAim of the target, and what is left is
 * spread over the duration. The floor goes the other way: from a least bits-per-pixel rate up to
 * the target that would give it.
 */
#include "SizeTarget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

struct TMuxCost {
  const char *Format;
  int64_t Fixed;      // headers and the index's fixed part
  int64_t PerPacket;  // packet headers and index entries
  double Share;       // a part of every byte (transport stream packets)
};

// Measured on the libraries' muxers with short and long films of a few packet sizes;
// rounded up.
constexpr TMuxCost kMuxCosts[] = {
    {"mp4", 4000, 12, 0.0},      {"mov", 4000, 12, 0.0},   {"ipod", 4000, 12, 0.0},
    {"3gp", 4000, 12, 0.0},      {"3g2", 4000, 12, 0.0},   {"psp", 4000, 12, 0.0},
    {"matroska", 6000, 16, 0.0}, {"webm", 6000, 16, 0.0},  {"avi", 12000, 28, 0.0},
    {"flv", 1000, 16, 0.0},      {"asf", 6000, 24, 0.02},  {"mpeg", 4000, 24, 0.02},
    {"vob", 4000, 24, 0.02},     {"svcd", 4000, 24, 0.02}, {"dvd", 4000, 24, 0.02},
    {"mpegts", 4000, 20, 0.045}, {"rm", 6000, 24, 0.01},   {"ogg", 4000, 30, 0.01},
};

// Exact name match; any name not in the table, the empty one included, gets the fallback cost
// below.
const TMuxCost &CostOf(const std::string &AFormat) {
  for (const TMuxCost &c : kMuxCosts)
    if (AFormat == c.Format) return c;
  static const TMuxCost kUnknown{"", 8000, 28, 0.02};
  return kUnknown;
}

// Exact names only: "libvpx" and any unlisted encoder count as older ones, which get the higher
// bits-per-pixel figure.
bool ModernEncoder(const std::string &AEncoder) {
  for (const char *e : {"libx264", "libx265", "libvpx-vp9", "libsvtav1", "libaom-av1", "librav1e",
                        "libdav1d", "h264", "hevc"})
    if (AEncoder == e) return true;
  return false;
}

}  // namespace

// Negative counts are taken as 0. For "mpegts" with 1,000,000 payload bytes in 1,000 packets: 4000
// + 20 × 1000 + ceil(0.045 × 1,000,000) = 69,000 bytes.
int64_t MuxOverheadBytes(const std::string &AFormat, int64_t APayloadBytes, int64_t APackets) {
  const TMuxCost &c = CostOf(AFormat);
  return c.Fixed + c.PerPacket * std::max<int64_t>(APackets, 0) +
         static_cast<int64_t>(
             std::ceil(c.Share * static_cast<double>(std::max<int64_t>(APayloadBytes, 0))));
}

// A missing frame rate counts as 30 here. Sound adds 50 packets a second only when AudioBitRate is
// positive: 60 s at 25 fps with sound gives 1500 + 3000 = 4500.
int64_t EstimatedPackets(const TSizeTargetFacts &AFacts) {
  const double seconds = AFacts.DurationUs / 1e6;
  const double pictures = seconds * (AFacts.FrameRate > 0 ? AFacts.FrameRate : 30.0);
  const double sound = AFacts.AudioBitRate > 0 ? seconds * 50.0 : 0.0;
  return static_cast<int64_t>(std::ceil(pictures + sound));
}

// Measured audio bytes or packets override the estimates when not negative. Example: a
// 10,000,000-byte mp4 target, 60 s, 30 fps, 128,000 bit/s sound. Aimed is 9,500,000, audio 960,000
// and overhead 4,000 + 12 × 4,800 = 61,600, leaving 8,478,400 bytes, so 8,478,400 × 8 / 60 =
// 1,130,453 bit/s.
int64_t SizeTargetVideoBitRate(const TSizeTargetFacts &AFacts, int64_t AAudioBytes,
                               int64_t APackets) {
  if (AFacts.TargetBytes <= 0 || AFacts.DurationUs <= 0) return 0;
  const double seconds = AFacts.DurationUs / 1e6;
  const double aimed = static_cast<double>(AFacts.TargetBytes) * kSizeTargetAim;
  const double audio =
      AAudioBytes >= 0 ? static_cast<double>(AAudioBytes) : AFacts.AudioBitRate * seconds / 8.0;
  const int64_t packets = APackets >= 0 ? APackets : EstimatedPackets(AFacts);
  // The share is charged on the whole aimed size because it applies to every byte of the file.
  const double overhead =
      static_cast<double>(MuxOverheadBytes(AFacts.Format, static_cast<int64_t>(aimed), packets));
  const double video = aimed - audio - overhead;
  if (video <= 0) return 0;
  return static_cast<int64_t>(video * 8.0 / seconds);
}

// A missing frame rate counts as 25 here. 1280×720 at 25 fps gives 230,400 bit/s with libx264 and
// 576,000 with an older encoder.
int64_t SmallestVideoBitRate(const TSizeTargetFacts &AFacts) {
  const double bitsPerPixel = ModernEncoder(AFacts.VideoEncoder) ? 0.01 : 0.025;
  const double rate = AFacts.FrameRate > 0 ? AFacts.FrameRate : 25.0;
  const double bits = bitsPerPixel * std::max(AFacts.Width, 1) * std::max(AFacts.Height, 1) * rate;
  return std::max<int64_t>(32000, static_cast<int64_t>(bits));
}

int64_t SmallestSizeTarget(const TSizeTargetFacts &AFacts) {
  if (AFacts.DurationUs <= 0) return 0;
  const double seconds = AFacts.DurationUs / 1e6;
  const double media = (SmallestVideoBitRate(AFacts) + AFacts.AudioBitRate) * seconds / 8.0;
  const double overhead = static_cast<double>(
      MuxOverheadBytes(AFacts.Format, static_cast<int64_t>(media), EstimatedPackets(AFacts)));
  // Dividing by kSizeTargetAim means a plan that aims at that share of this target still leaves
  // the pictures the floor rate.
  return static_cast<int64_t>(std::ceil((media + overhead) / kSizeTargetAim));
}

bool EncoderHasTwoPass(const std::string &AEncoder) {
  // The libraries' own MPEG-style encoders keep statistics too, but their second pass
  // fails (and this library generation then frees its rate expression twice: a crash) when
  // the rate is below what their coarsest quantiser gives; they get the measured pass.
  for (const char *e : {"libx264", "libx265", "libvpx", "libvpx-vp9", "libaom-av1"})
    if (AEncoder == e) return true;
  return false;
}

std::string MegabytesText(int64_t ABytes) {
  // Two figures after the point below 1 MB, one below 100 MB, rounded up; no trailing 0.
  const double mb = static_cast<double>(ABytes) / kSizeTargetMegabyte;
  const double step = mb < 1 ? 0.01 : mb < 100 ? 0.1 : 1;
  char text[32];
  // 12,345,678 bytes: ceil(123.45678) × 0.1 gives "12.40", trimmed to "12.4 MB". The 1e-9 keeps an
  // exact multiple that division leaves a hair above a whole step from being raised a step.
  std::snprintf(text, sizeof text, "%.2f", std::ceil(mb / step - 1e-9) * step);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s + " MB";
}

std::string SizeTargetRefusal(const TSizeTargetFacts &AFacts) {
  // The length is rounded to the nearest second, so 89.6 s is shown as "1 分 30 秒".
  const int64_t seconds = (AFacts.DurationUs + 500000) / 1000000;
  char length[32];
  if (seconds >= 60)
    std::snprintf(length, sizeof length, "%lld 分 %02lld 秒", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  else
    std::snprintf(length, sizeof length, "%lld 秒", static_cast<long long>(seconds));
  return "目标大小 " + MegabytesText(AFacts.TargetBytes) + kSizeTargetRefusalMark +
         std::string("这段 ") + length + "的视频在 " + std::to_string(AFacts.Width) + "×" +
         std::to_string(AFacts.Height) + " 下画面将无法观看，至少需要 " +
         MegabytesText(SmallestSizeTarget(AFacts)) + "。";
}
