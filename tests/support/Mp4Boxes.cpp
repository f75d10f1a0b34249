/*
 * Lists an MP4-family file's top-level box types by hopping from header to header, reading 8 bytes
 * (16 for a 64-bit size) and never the box bodies. From that list it tells whether the first moov
 * box comes before the first mdat box. A file that cannot be opened lists nothing.
 */
#include "Mp4Boxes.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace qvtest {

std::vector<std::string> TopLevelBoxes(const std::string &APath) {
  std::vector<std::string> boxes;
  FILE *f = std::fopen(APath.c_str(), "rb");
  if (!f) return boxes;
  unsigned char head[16];
  long at = 0;
  while (std::fseek(f, at, SEEK_SET) == 0 && std::fread(head, 1, 8, f) == 8) {
    // Big-endian 32-bit size that counts the header itself.
    uint64_t size =
        (uint64_t{head[0]} << 24) | (uint64_t{head[1]} << 16) | (uint64_t{head[2]} << 8) | head[3];
    boxes.emplace_back(reinterpret_cast<const char *>(head + 4), 4);
    if (size == 1) {  // a 64-bit size follows the type
      if (std::fread(head + 8, 1, 8, f) != 8) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | head[i];
    }
    if (size < 8) break;  // 0: the box runs to the end of the file
    at += static_cast<long>(size);
  }
  std::fclose(f);
  return boxes;
}

bool IndexBeforeMediaData(const std::string &APath) {
  const std::vector<std::string> boxes = TopLevelBoxes(APath);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  return moov != boxes.end() && mdat != boxes.end() && moov < mdat;
}

}  // namespace qvtest
