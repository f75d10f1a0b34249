/*
 * Writes test clips with specific damage at run time. HealthyParams describes a healthy source for
 * each kind, and MakeClip from the media fixtures encodes it. WriteDamaged then turns that clip
 * into the damaged file, either by remuxing every packet through an edit callback or by patching
 * the container's bytes: MP4 boxes, FLV tags or MPEG PES headers. DamagedClip keeps the resulting
 * path per kind and size for the rest of the process behind a mutex, and removes a half-written
 * file when making it fails. The byte patchers walk the container's own framing and throw when the
 * structure they need is missing.
 */
#include "DamagedClips.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>

#include "FFmpegLoader/FFmpegLoader.h"
#include "MediaFixtures.h"

namespace qvtest {
namespace {

using ff::codec;
using ff::format;
using ff::util;

// Edits a packet in place; the index counts the packets of its stream. False drops it.
using TPacketEdit = std::function<bool(AVPacket *, AVMediaType, int)>;

// Copies every packet of ASource into a new file of the same container, in reading order,
// through AEdit. The muxer sees the spoiled times exactly as given.
void Remux(const std::string &ASource, const std::string &ATarget, const TPacketEdit &AEdit) {
  // The input is fully probed so each stream's codec parameters are known before they are copied
  // to the output.
  AVFormatContext *ic = nullptr;
  if (format.avformat_open_input(&ic, ASource.c_str(), nullptr, nullptr) < 0 ||
      format.avformat_find_stream_info(ic, nullptr) < 0)
    throw std::runtime_error("cannot read " + ASource);
  AVFormatContext *oc = nullptr;
  // The muxer is chosen from the target's extension, so target names must end in a container's
  // usual one.
  if (format.avformat_alloc_output_context2(&oc, nullptr, nullptr, ATarget.c_str()) < 0)
    throw std::runtime_error("no muxer for " + ATarget);
  // Bit-exact mode keeps the muxer from writing varying metadata, so repeated runs give the same
  // bytes.
  oc->flags |= AVFMT_FLAG_BITEXACT;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream *st = format.avformat_new_stream(oc, nullptr);
    codec.avcodec_parameters_copy(st->codecpar, ic->streams[i]->codecpar);
    // Cleared so the output muxer picks its own tag for the codec; a tag from another container
    // could be refused.
    st->codecpar->codec_tag = 0;
    // Only a hint: writing the header may change the stream's time base, which is why the loop
    // rescales to oc's time base as it stands after the header.
    st->time_base = ic->streams[i]->time_base;
  }
  if (format.avio_open(&oc->pb, ATarget.c_str(), AVIO_FLAG_WRITE) < 0 ||
      format.avformat_write_header(oc, nullptr) < 0)
    throw std::runtime_error("cannot write " + ATarget);
  AVPacket *pkt = codec.av_packet_alloc();
  // Per-stream packet counts handed to the edit, and the last decoding time written per stream,
  // for the fix below.
  std::map<int, int> counts;
  std::map<int, int64_t> lastDts;
  while (format.av_read_frame(ic, pkt) >= 0) {
    const int s = pkt->stream_index;
    codec.av_packet_rescale_ts(pkt, ic->streams[s]->time_base, oc->streams[s]->time_base);
    // Some demuxers repeat a decoding time the parser guessed; the muxer would refuse it.
    if (pkt->dts != AV_NOPTS_VALUE) {
      auto last = lastDts.find(s);
      // Example: last written dts 40, this one 40, so it becomes 41; pts is then kept no lower
      // than dts.
      if (last != lastDts.end() && pkt->dts <= last->second) pkt->dts = last->second + 1;
      if (pkt->pts != AV_NOPTS_VALUE && pkt->pts < pkt->dts) pkt->pts = pkt->dts;
    }
    // The index is taken before the increment, so each stream's first packet is 0; a dropped
    // packet leaves lastDts unchanged.
    if (!AEdit(pkt, ic->streams[s]->codecpar->codec_type, counts[s]++)) {
      codec.av_packet_unref(pkt);
      continue;
    }
    // Stored after the edit, so the next packet is compared with the time actually written, edited
    // or not.
    if (pkt->dts != AV_NOPTS_VALUE) lastDts[s] = pkt->dts;
    // The byte position refers to the source file, so it is cleared.
    pkt->pos = -1;
    // Not the interleaving writer: packets go out in the source's reading order, so the edited
    // times reach the muxer as they are.
    if (const int ret = format.av_write_frame(oc, pkt); ret < 0)
      throw std::runtime_error("muxer refused packet " + std::to_string(counts[s] - 1) +
                               " of stream " + std::to_string(s) + ": " + std::to_string(ret));
    codec.av_packet_unref(pkt);
  }
  codec.av_packet_free(&pkt);
  // The trailer is written before the I/O is closed, so the container's closing data lands in the
  // file; the input is closed last.
  format.av_write_trailer(oc);
  format.avio_closep(&oc->pb);
  format.avformat_free_context(oc);
  format.avformat_close_input(&ic);
}

// Reads the whole file into memory for the byte patchers.
std::vector<char> ReadBytes(const std::string &APath) {
  std::ifstream in(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates the target; the stream state is checked after writing, so a failed open or short write
// throws.
void WriteBytes(const std::string &APath, const std::vector<char> &ABytes) {
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out.write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
  if (!out) throw std::runtime_error("cannot write " + APath);
}

// Reads a big-endian 32-bit value, as MP4 box sizes are stored: bytes 00 00 01 00 give 256. The
// caller keeps AAt + 4 within the buffer.
uint32_t Be32(const std::vector<char> &AB, size_t AAt) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(AB[AAt + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// The media data of an MP4 overwritten with noise; the boxes that index it stay as they are.
void SpoilMediaData(std::vector<char> &ABytes) {
  size_t at = 0;
  // Walks top-level boxes only; each starts with a 32-bit size and a 4-byte type.
  while (at + 8 <= ABytes.size()) {
    uint64_t size = Be32(ABytes, at);
    const bool mdat = std::string(ABytes.data() + at + 4, 4) == "mdat";
    size_t header = 8;
    // Size 1 means a 64-bit size follows the type, making the header 16 bytes; size 0 means the
    // box runs to the end of the file.
    if (size == 1 && at + 16 <= ABytes.size()) {
      size = static_cast<uint64_t>(Be32(ABytes, at + 8)) << 32 | Be32(ABytes, at + 12);
      header = 16;
    } else if (size == 0) {
      size = ABytes.size() - at;
    }
    // A size below its own header would not move the walk forward, so the walk stops and the
    // function throws.
    if (size < header) break;
    if (mdat) {
      // A fixed seed and xorshift steps, so every run writes the same noise; only the payload
      // after the header changes.
      uint32_t x = 0x2545F491u;
      // Also bounded by the end of the buffer, in case the declared size runs past it.
      for (size_t i = at + header; i < std::min<size_t>(at + size, ABytes.size()); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        ABytes[i] = static_cast<char>(x);
      }
      // Only the first media data box is spoiled.
      return;
    }
    at += size;
  }
  throw std::runtime_error("the MP4 has no media data box");
}

// The AIndex-th video tag of an FLV (counted from 0) gets its time moved by AShiftMs.
void ShiftFlvVideoTag(std::vector<char> &ABytes, int AIndex, uint32_t AShiftMs) {
  // The first tag starts at byte 13. Each tag has an 11-byte header (type, 24-bit size, 24-bit
  // time, a high time byte, 24-bit stream id), then its data, then a 4-byte size of the tag.
  size_t at = 9 + 4;  // file header, first previous-tag size
  int video = 0;
  while (at + 11 <= ABytes.size()) {
    const auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(ABytes[at + i])); };
    const uint32_t dataSize = u(1) << 16 | u(2) << 8 | u(3);
    // Type 9 is a video tag; video counts them so that AIndex 0 is the first.
    if (u(0) == 9 && video++ == AIndex) {
      // The time is 24 low bits followed by its top byte, so it is put together in that order and
      // written back the same way.
      uint32_t ts = (u(7) << 24 | u(4) << 16 | u(5) << 8 | u(6)) + AShiftMs;
      ABytes[at + 4] = static_cast<char>(ts >> 16);
      ABytes[at + 5] = static_cast<char>(ts >> 8);
      ABytes[at + 6] = static_cast<char>(ts);
      ABytes[at + 7] = static_cast<char>(ts >> 24);
      return;
    }
    at += 11 + dataSize + 4;
  }
  throw std::runtime_error("the FLV has too few video tags");
}

// The first video PES packet from the AIndex-th on that carries a time gets its
// presentation and decoding times moved by AShift (90 kHz ticks).
void ShiftMpegVideoPes(std::vector<char> &ABytes, int AIndex, int64_t AShift) {
  // A PES time is 33 bits spread over 5 bytes with marker bits between the parts; this unpacks it,
  // adds AShift modulo 2^33 and packs it again, keeping the 4-bit prefix and marker bit of the
  // first byte.
  auto shift = [&](size_t AAt) {
    auto b = [&](size_t i) { return static_cast<uint64_t>(static_cast<uint8_t>(ABytes[AAt + i])); };
    uint64_t t = (b(0) >> 1 & 7) << 30 | b(1) << 22 | (b(2) >> 1) << 15 | b(3) << 7 | b(4) >> 1;
    t = (t + static_cast<uint64_t>(AShift)) & ((uint64_t{1} << 33) - 1);
    ABytes[AAt] = static_cast<char>((b(0) & 0xf1) | (t >> 30 & 7) << 1);
    ABytes[AAt + 1] = static_cast<char>(t >> 22);
    ABytes[AAt + 2] = static_cast<char>((t >> 14 & 0xfe) | 1);
    ABytes[AAt + 3] = static_cast<char>(t >> 7);
    ABytes[AAt + 4] = static_cast<char>((t << 1 & 0xfe) | 1);
  };
  int video = 0;
  // Scans byte by byte for the start code of a video stream's PES packet, 00 00 01 E0.
  for (size_t at = 0; at + 14 <= ABytes.size(); ++at) {
    if (ABytes[at] != 0 || ABytes[at + 1] != 0 || ABytes[at + 2] != 1 ||
        static_cast<uint8_t>(ABytes[at + 3]) != 0xE0)
      continue;
    const unsigned flags = static_cast<uint8_t>(ABytes[at + 7]) >> 6;
    // Top bits 10 in byte 6 mark an MPEG-2 PES header; the top two bits of byte 7 are 2 for a
    // presentation time only and 3 for both times. Packets with no time are skipped and not
    // counted.
    if ((static_cast<uint8_t>(ABytes[at + 6]) & 0xC0) != 0x80 || flags < 2) continue;
    if (video++ < AIndex) continue;
    // The presentation time starts at byte 9 and, where both are present, the decoding time at
    // byte 14.
    shift(at + 9);
    if (flags == 3) shift(at + 14);
    return;
  }
  throw std::runtime_error("the MPEG has too few timed video packets");
}

// Every sound tag of an FLV from AFrom to ATo (counted from 0) gets its time moved by
// AShiftMs, kept to the format's 32 bits as a recorder's counter is.
void ShiftFlvAudioTags(std::vector<char> &ABytes, int AFrom, int ATo, int64_t AShiftMs) {
  size_t at = 9 + 4;
  int audio = 0;
  while (at + 11 <= ABytes.size()) {
    const auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(ABytes[at + i])); };
    const uint32_t dataSize = u(1) << 16 | u(2) << 8 | u(3);
    // Type 8 is a sound tag; AFrom and ATo are both included.
    if (u(0) == 8 && audio >= AFrom && audio <= ATo) {
      // The sum is formed in 64 bits and cut to 32, so a negative result wraps: 400 ms minus 1000
      // gives 4294966696 ms.
      const uint32_t ts =
          static_cast<uint32_t>((u(7) << 24 | u(4) << 16 | u(5) << 8 | u(6)) + AShiftMs);
      ABytes[at + 4] = static_cast<char>(ts >> 16);
      ABytes[at + 5] = static_cast<char>(ts >> 8);
      ABytes[at + 6] = static_cast<char>(ts);
      ABytes[at + 7] = static_cast<char>(ts >> 24);
    }
    // Counted after the check, so the first sound tag is index 0.
    if (u(0) == 8) ++audio;
    at += 11 + dataSize + 4;
  }
  // Checked after the walk, so with too few tags it throws even though tags in range were already
  // changed in the buffer.
  if (audio <= ATo) throw std::runtime_error("the FLV has too few sound tags");
}

// The bytes of an MP4 up to AShare of its media data (the boxes before it kept whole).
void CutMediaData(std::vector<char> &ABytes, double AShare) {
  size_t at = 0;
  while (at + 8 <= ABytes.size()) {
    uint64_t size = Be32(ABytes, at);
    size_t header = 8;
    if (size == 1 && at + 16 <= ABytes.size()) {
      size = static_cast<uint64_t>(Be32(ABytes, at + 8)) << 32 | Be32(ABytes, at + 12);
      header = 16;
    } else if (size == 0) {
      size = ABytes.size() - at;
    }
    if (size < header) break;
    if (std::string(ABytes.data() + at + 4, 4) == "mdat") {
      // Keeps the header and AShare of the payload, e.g. 4000 bytes of a 100000-byte payload at
      // 0.04. The box's declared size stays as it was and everything after it is dropped, so the
      // index has to come before it, as +faststart arranges for ShortSourceCut.
      ABytes.resize(at + header + static_cast<size_t>((size - header) * AShare));
      return;
    }
    at += size;
  }
  throw std::runtime_error("the MP4 has no media data box");
}

// Fields not set here keep the TClipParams defaults; ASmall overrides the picture size and every
// bit rate, whatever the kind.
TClipParams HealthyParams(TDamagedClip AKind, bool ASmall) {
  TClipParams p;
  switch (AKind) {
    case TDamagedClip::ConstantAudioTimes:
      p.Container = "matroska";
      p.Extension = "mkv";
      p.DurationSec = 6;
      p.Audio = {Track("aac", 44100, 2)};
      break;
    case TDamagedClip::DamagedMp4:
      p.DurationSec = 3;
      break;
    case TDamagedClip::EmptyAudioTrack:
      p.Container = "matroska";
      p.Extension = "mkv";
      break;
    case TDamagedClip::MpegFuturePacket:
      p.Container = "vob";
      p.Extension = "mpg";
      p.DurationSec = 8;
      p.VideoCodec = "mpeg2video";
      p.Audio = {Track("mp2", 44100, 2, 128000)};
      break;
    case TDamagedClip::FlvFuturePacket:
      p.Container = "flv";
      p.DurationSec = 6;
      p.VideoCodec = "flv";
      p.VideoBitRate = 100000;
      p.Audio = {Track("aac", 22050, 1, 32000)};
      break;
    case TDamagedClip::WrappedStamps:
      p.Container = "flv";
      p.DurationSec = 1;
      p.VideoCodec = "flv";
      p.VideoBitRate = 100000;
      p.Audio = {Track("aac", 22050, 1, 32000)};
      break;
    case TDamagedClip::ShortSourceCut:
      p.DurationSec = 1;
      p.MuxerOptions = {{"movflags", "+faststart"}};
      break;
    case TDamagedClip::StamplessAudio:
      p.Container = "matroska";
      p.Extension = "mkv";
      p.DurationSec = 3;
      // No video codec, so the clip has sound only.
      p.VideoCodec.clear();
      p.Audio = {Track("aac", 44100, 2)};
      break;
  }
  if (ASmall) {
    p.Width = 64;
    p.Height = 48;
    p.VideoBitRate = 40000;
    for (TAudioTrack &t : p.Audio) t.BitRate = 32000;
  }
  return p;
}

void WriteDamaged(TDamagedClip AKind, bool ASmall, const std::string &ATarget) {
  // The healthy clip is made first; every kind then derives the target from it.
  const std::string healthy = MakeClip(HealthyParams(AKind, ASmall));
  switch (AKind) {
    case TDamagedClip::ConstantAudioTimes:
    case TDamagedClip::StamplessAudio: {
      // Shared across calls of the edit: the first audio packet's decoding time, given to every
      // audio packet as both times. Video packets pass unchanged.
      int64_t first = AV_NOPTS_VALUE;
      Remux(healthy, ATarget, [&](AVPacket *APkt, AVMediaType AType, int) {
        if (AType != AVMEDIA_TYPE_AUDIO) return true;
        if (first == AV_NOPTS_VALUE) first = APkt->dts;
        APkt->pts = APkt->dts = first;
        return true;
      });
      break;
    }
    case TDamagedClip::EmptyAudioTrack:
      // Dropping every audio packet leaves the audio stream declared but empty.
      Remux(healthy, ATarget,
            [](AVPacket *, AVMediaType AType, int) { return AType != AVMEDIA_TYPE_AUDIO; });
      break;
    case TDamagedClip::DamagedMp4: {
      std::vector<char> bytes = ReadBytes(healthy);
      SpoilMediaData(bytes);
      WriteBytes(ATarget, bytes);
      break;
    }
    case TDamagedClip::MpegFuturePacket: {
      std::vector<char> bytes = ReadBytes(healthy);
      // Index 8 is the ninth timed video packet; 3 h is 3 × 3600 × 90000 = 972000000 ticks.
      ShiftMpegVideoPes(bytes, 8, int64_t{3} * 3600 * 90000);
      WriteBytes(ATarget, bytes);
      break;
    }
    case TDamagedClip::FlvFuturePacket: {
      std::vector<char> bytes = ReadBytes(healthy);
      // 3600000 ms is one hour.
      ShiftFlvVideoTag(bytes, 40, 3600u * 1000u);
      WriteBytes(ATarget, bytes);
      break;
    }
    case TDamagedClip::WrappedStamps: {
      std::vector<char> bytes = ReadBytes(healthy);
      // Tags 10 to 13 moved back 1000 ms, which wraps to near 2^32 ms wherever their time was
      // under a second.
      ShiftFlvAudioTags(bytes, 10, 13, -1000);
      WriteBytes(ATarget, bytes);
      break;
    }
    case TDamagedClip::ShortSourceCut: {
      std::vector<char> bytes = ReadBytes(healthy);
      // Keeps 4 % of the media data.
      CutMediaData(bytes, 0.04);
      WriteBytes(ATarget, bytes);
      break;
    }
  }
}

}  // namespace

const std::vector<TDamagedClip> &AllDamagedClips() {
  static const std::vector<TDamagedClip> all = {
      TDamagedClip::ConstantAudioTimes, TDamagedClip::DamagedMp4, TDamagedClip::MpegFuturePacket,
      TDamagedClip::FlvFuturePacket, TDamagedClip::EmptyAudioTrack, TDamagedClip::WrappedStamps,
      TDamagedClip::ShortSourceCut, TDamagedClip::StamplessAudio};
  return all;
}

const char *DamagedClipName(TDamagedClip AKind) {
  static const char *const kNames[] = {"ConstantAudioTimes", "DamagedMp4", "MpegFuturePacket",
                                       "FlvFuturePacket", "EmptyAudioTrack", "WrappedStamps",
                                       "ShortSourceCut", "StamplessAudio"};
  // Indexed by the enum's value, so kNames must follow the enum's declaration order.
  return kNames[static_cast<int>(AKind)];
}

double DamagedClipSourceSeconds(TDamagedClip AKind) {
  // Always the full-size parameters; ASmall does not change the duration.
  return HealthyParams(AKind, false).DurationSec;
}

TClipParams HealthyClipParams(TDamagedClip AKind, bool ASmall) {
  return HealthyParams(AKind, ASmall);
}

std::string HealthyClip(TDamagedClip AKind, bool ASmall) {
  return MakeClip(HealthyParams(AKind, ASmall));
}

std::string DamagedClip(TDamagedClip AKind, bool ASmall) {
  // The lock is held for the whole creation, so concurrent callers wait and each kind and size is
  // written once per process.
  static std::mutex lock;
  static std::map<std::pair<TDamagedClip, bool>, std::string> made;
  std::lock_guard<std::mutex> g(lock);
  if (auto it = made.find({AKind, ASmall}); it != made.end()) return it->second;
  const TClipParams p = HealthyParams(AKind, ASmall);
  // Example: small DamagedMp4 becomes damaged-DamagedMp4-small. plus the extension, or the
  // container name where no extension is set.
  const std::string path = FixtureDir() + "/damaged-" + DamagedClipName(AKind) +
                           (ASmall ? "-small." : ".") +
                           (p.Extension.empty() ? p.Container : p.Extension);
  // On failure the partial file is removed and nothing is cached, so a later call tries again.
  try {
    WriteDamaged(AKind, ASmall, path);
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    throw;
  }
  made[{AKind, ASmall}] = path;
  return path;
}

}  // namespace qvtest
