// Clips with the damage real files carry, written at run time: a healthy clip from the
// media fixtures, then its time stamps or bytes spoiled the way broken recorders,
// capture cards and cut downloads spoil them. Cached per process like the fixtures.
#pragma once

#include <string>
#include <vector>

#include "MediaFixtures.h"

namespace qvtest {

enum class TDamagedClip {
  ConstantAudioTimes,  // mkv: mpeg4 + aac stereo, 6 s; every audio packet carries the
                       // first one's time stamp
  DamagedMp4,          // mp4: mpeg4 + aac, 3 s; the index is intact, the media data is
                       // garbage
  MpegFuturePacket,    // mpg: mpeg2video 25 fps + mp2, 8 s; one timed video packet
                       // (the 9th) is stamped three hours ahead
  FlvFuturePacket,     // flv: flv1 25 fps + aac mono, 6 s; one video tag (the 40th) is
                       // stamped one hour ahead
  EmptyAudioTrack,     // mkv: mpeg4 + an aac track that holds no packet, 2 s
  WrappedStamps,       // flv: flv1 25 fps + aac mono, 1 s; four sound tags (the 10th to
                       // the 13th) are stamped a second early by a 32-bit millisecond
                       // counter gone negative: read back about 49.7 days in
  ShortSourceCut,      // mp4 (index in front): mpeg4 + aac, 1 s, cut after 4 % of its
                       // media data, as a download of a short clip that broke off
  StamplessAudio,      // mkv: aac stereo only, 3 s; the packets carry no time of their
                       // own: every one repeats the first one's
};

[[nodiscard]] const std::vector<TDamagedClip> &AllDamagedClips();
// "ConstantAudioTimes", ... (for test names).
[[nodiscard]] const char *DamagedClipName(TDamagedClip AKind);
// The duration the healthy clip had, in seconds.
[[nodiscard]] double DamagedClipSourceSeconds(TDamagedClip AKind);
// What the healthy clip was made of.
[[nodiscard]] TClipParams HealthyClipParams(TDamagedClip AKind, bool ASmall = false);
// Path of the healthy clip the damaged one was made from (what a conversion of the
// damaged clip should still give).
[[nodiscard]] std::string HealthyClip(TDamagedClip AKind, bool ASmall = false);
// Path of the damaged clip (written on first use within the process). ASmall: the same
// damage in a clip of 64x48 pictures at a low bit rate (fuzzing seeds).
[[nodiscard]] std::string DamagedClip(TDamagedClip AKind, bool ASmall = false);

}  // namespace qvtest
