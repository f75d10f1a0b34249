// Writes the seed corpus of the conversion fuzzer: short healthy clips of the common
// containers and the damaged clips, each prefixed with the byte that picks its extension
// (low bits) and the preset (two top bits: 0x00 MP4, 0x40 AVI, 0x80 MP3, 0xC0 WMA) in the
// fuzzer, and the clips shaped like real
// files (layout and rate changes, covers, a commentary, a 600 fps MOV, subtitles, two
// services).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DamagedClips.h"
#include "MediaFixtures.h"
#include "RealWorldClips.h"

namespace {

void WriteSeed(const std::filesystem::path &AOut, const std::string &AName, unsigned char AByte,
               const std::string &AClip) {
  std::ifstream in(AClip, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream o(AOut / AName, std::ios::binary);
  o.put(static_cast<char>(AByte));
  o.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::printf("%s: %zu bytes\n", AName.c_str(), bytes.size() + 1);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  auto clip = [](const char *AContainer, const char *AExt, const char *AVideo,
                 std::vector<qvtest::TAudioTrack> AAudio) {
    qvtest::TClipParams s;
    s.Container = AContainer;
    s.Extension = AExt;
    s.DurationSec = 0.5;
    s.Width = 32;
    s.Height = 24;
    s.VideoBitRate = 40000;
    s.VideoCodec = AVideo;
    s.Audio = std::move(AAudio);
    return s;
  };
  // Extension indexes: avi 0, mp4 1, mkv 2, mpg 3, ts 4, flv 5, mp3 6, wav 7.
  struct THealthy {
    const char *Name;
    unsigned char Byte;
    qvtest::TClipParams Params;
  };
  const THealthy healthy[] = {
      {"avi", 0, clip("avi", "avi", "mpeg4", {qvtest::Track("mp2", 22050, 1, 32000)})},
      {"mp4", 1, clip("mp4", "mp4", "mpeg4", {qvtest::Track("aac", 22050, 2, 32000)})},
      {"mkv-6ch", 2 | 0x80, clip("matroska", "mkv", "mpeg4", {qvtest::Track("aac", 48000, 6)})},
      {"mpg", 3, clip("vob", "mpg", "mpeg2video", {qvtest::Track("mp2", 44100, 2, 64000)})},
      {"ts", 4 | 0x80, clip("mpegts", "ts", "mpeg2video", {qvtest::Track("mp2", 44100, 2, 64000)})},
      {"flv", 5, clip("flv", "flv", "flv", {qvtest::Track("aac", 22050, 1, 32000)})},
      {"wav", 7 | 0x80, clip("wav", "wav", "", {qvtest::Track("pcm_s16le", 8000, 1)})},
  };
  for (const THealthy &h : healthy) WriteSeed(out, h.Name, h.Byte, qvtest::MakeClip(h.Params));
  // The same films into the AVI preset (MPEG-4 headers rewritten for colour).
  WriteSeed(out, "mp4-to-avi", 1 | 0x40, qvtest::MakeClip(healthy[1].Params));
  WriteSeed(out, "mpg-to-avi", 3 | 0x40, qvtest::MakeClip(healthy[3].Params));
  // mkv, mp4, mpg, flv, mkv, flv, mp4, mkv: each damaged clip's own container.
  const unsigned char damagedByte[] = {2, 1, 3, 5, 2, 5, 1, 2};
  for (qvtest::TDamagedClip kind : qvtest::AllDamagedClips()) {
    const auto k = static_cast<size_t>(kind);
    if (k >= sizeof damagedByte) {
      std::fprintf(stderr, "no extension for %s\n", qvtest::DamagedClipName(kind));
      return 1;
    }
    const unsigned char byte = damagedByte[k];
    const std::string clipFile = qvtest::DamagedClip(kind, true);
    WriteSeed(out, std::string("damaged-") + qvtest::DamagedClipName(kind), byte, clipFile);
    WriteSeed(out, std::string("damaged-audio-") + qvtest::DamagedClipName(kind), byte | 0x80,
              clipFile);
  }
  // Extension indexes past the healthy ones: 3gp 8, mov 9, m4a 10, ogg 11. Joined ADTS
  // is found by its content under any name.
  const unsigned char realByte[] = {6 | 0x80, 6 | 0x80, 6, 10, 2, 1, 9, 2, 4, 1};
  for (qvtest::TRealClass kind : qvtest::AllRealClasses()) {
    const auto k = static_cast<size_t>(kind);
    if (k >= sizeof realByte) {
      std::fprintf(stderr, "no extension for %s\n", qvtest::RealClassName(kind));
      return 1;
    }
    const unsigned char byte = realByte[k];
    WriteSeed(out, std::string("real-") + qvtest::RealClassName(kind), byte,
              qvtest::RealClip(kind).Path);
  }
  // Songs with covers into WMA (the cover is written into its header).
  const struct {
    qvtest::TRealClass Kind;
    unsigned char Byte;
  } songs[] = {{qvtest::TRealClass::Mp3Cover, 6 | 0xC0},
               {qvtest::TRealClass::M4aCover, 10 | 0xC0},
               {qvtest::TRealClass::MkvCover, 2 | 0xC0}};
  for (const auto &song : songs)
    WriteSeed(out, std::string("real-") + qvtest::RealClassName(song.Kind) + "-wma", song.Byte,
              qvtest::RealClip(song.Kind).Path);
  return 0;
}
