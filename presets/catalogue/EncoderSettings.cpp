#include "EncoderSettings.h"

#include <cstring>

#include "OptionLists.h"

namespace {

struct TEncoderEntry {
  const char *Encoder;
  const char *QualityOption;  // the encoder's constant-quality option
  int Quality[3];             // for "高画质", "标准画质", "较小文件"
  const char *Speed;          // option lines for its speed, "" for its own default
  const char *ProfileOption;  // nullptr: no profile is set
};

// The middle values are the encoders' documented defaults or recommendations:
// - libx264: CRF 23 is x264's default, "visually lossless" lies near 18; ±3 CRF is
//   about half or double the size. Preset "medium" is x264's default.
// - libx265: CRF 28 is x265's default, meant to look like x264 at CRF 23 at about half
//   the size; preset "medium" is its default. Its log is limited to errors.
// - libsvtav1: CRF 35 is SVT-AV1's default; its guide names preset 8 as the fast
//   everyday choice (lower presets are far slower for little gain at these rates).
// - libvpx-vp9: Google's VP9 guidance for on-demand video gives CRF 31 for 1080p in
//   constant-quality mode (bit rate 0), "good" deadline, speed 2 for a single pass,
//   and row multithreading.
constexpr TEncoderEntry kEntries[] = {
    {"libx264", "crf", {20, 23, 26}, "preset=medium\n", "profile"},
    {"libx265", "crf", {24, 28, 31}, "preset=medium\nx265-params=log-level=error\n", "profile"},
    {"libsvtav1", "crf", {30, 35, 40}, "preset=8\n", nullptr},
    {"libaom-av1", "crf", {28, 32, 38}, "cpu-used=6\nrow-mt=1\n", nullptr},
    {"libvpx-vp9", "crf", {27, 31, 36}, "deadline=good\ncpu-used=2\nrow-mt=1\n", nullptr},
};

const TEncoderEntry *Find(const std::string &AEncoder) {
  for (const TEncoderEntry &e : kEntries)
    if (AEncoder == e.Encoder) return &e;
  return nullptr;
}

}  // namespace

int QualityIndex(const std::string &AText) {
  for (int i = 0; i < static_cast<int>(std::size(kQualityItems)); ++i)
    if (AText == kQualityItems[i]) return i;
  return -1;
}

bool HasEncoderSettings(const std::string &AEncoder) {
  return Find(AEncoder) != nullptr;
}

std::string SpeedOptionLines(const std::string &AEncoder) {
  const TEncoderEntry *e = Find(AEncoder);
  return e ? e->Speed : "";
}

std::string QualityOptionLines(const std::string &AEncoder, const std::string &AQuality) {
  const TEncoderEntry *e = Find(AEncoder);
  const int q = QualityIndex(AQuality);
  if (!e || q < 0) return {};
  // Bit rate 0: the quality alone decides (libvpx otherwise caps it at its default rate).
  return std::string(e->QualityOption) + "=" + std::to_string(e->Quality[q]) + "\nvb=0\n" +
         SpeedOptionLines(AEncoder);
}

std::string ProfileOptionLine(const std::string &AEncoder, const std::string &AProfile) {
  const TEncoderEntry *e = Find(AEncoder);
  if (!e || !e->ProfileOption || AProfile.empty()) return {};
  return std::string(e->ProfileOption) + "=" + AProfile + "\n";
}
