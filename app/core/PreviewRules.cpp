/*
 * Pure rules of the preview panel: they map time stamps to seek-bar positions and back with
 * integer arithmetic, build the time read-out, and pick snapshot names by probing the disk for the
 * first unused number.
 */
#include "PreviewRules.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

int SeekBarPosition(int64_t APts, int64_t ADuration, int AMaximum) {
  if (APts < 0 || ADuration <= 0) return -1;
  // Multiplying before dividing keeps precision: 30 s of a 120 s source on a 1000-step bar gives
  // 250, and a stamp past the duration stops at the maximum.
  int64_t pos = static_cast<int64_t>(AMaximum) * APts / ADuration;
  return static_cast<int>(pos > AMaximum ? AMaximum : pos);
}

int64_t SeekBarTarget(int APosition, int AMaximum, int64_t ADuration) {
  if (AMaximum <= 0 || ADuration <= 0) return 0;
  return ADuration * APosition / AMaximum;
}

std::string SnapshotExtension(const std::string &AType) {
  if (AType == "JPG") return ".jpg";
  if (AType == "GIF") return ".gif";
  if (AType == "PNG") return ".png";
  return ".bmp";
}

std::string NextSnapshotFile(const std::string &AFolder, const std::string &ASource,
                             const std::string &AExtension) {
  // Names may use either separator: sources come from any file chooser.
  std::string name = ASource;
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  // dot > 0 keeps a name such as ".clip" whole instead of emptying it.
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  std::string folder = AFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  for (long n = 1;; ++n) {
    std::string file = folder + "/" + name + "_" + std::to_string(n) + AExtension;
    std::error_code ec;
    // A check that fails also reads as free, so that name is returned.
    if (!fs::exists(fs::u8path(file), ec)) return file;
  }
}

namespace {

std::string Clock(int64_t AUs) {
  const int64_t s = AUs / 1000000;
  char buf[48] = {0};
  // Hours are not taken modulo 24, so 90000 s reads 25:00:00.
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return buf;
}

}  // namespace

std::string PreviewTimeText(int64_t APositionUs, int64_t ADurationUs) {
  int64_t pos = APositionUs < 0 ? 0 : APositionUs;
  if (ADurationUs <= 0) return Clock(pos) + " / --:--:--";
  if (pos > ADurationUs) pos = ADurationUs;
  return Clock(pos) + " / " + Clock(ADurationUs);
}
