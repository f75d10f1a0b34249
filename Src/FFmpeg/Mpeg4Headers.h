// The colour of an MPEG-4 Part 2 stream (the mpeg4 and xvid encoders, most AVI and 3GP
// films), written into its own headers. Its place is the visual object header
// (start code 00 00 01 B5): video_signal_type with the range and, in a colour
// description, the primaries, transfer and matrix. The encoders leave it out ("nothing
// known"), and AVI and 3GP have no colour field of their own, so without this such
// outputs read "unknown" everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "PictureColour.h"

namespace engine {

// AData with every visual object header found before the first picture (start code
// 00 00 01 B6) stating AColour, written into AOut. A header's other fields stay as they
// are; what follows it is copied unchanged. Codes MPEG-4 Part 2 does not define (BT.2020,
// PQ, HLG, RGB's identity matrix) are written as "unspecified", and an unstated range
// as limited, the range MPEG-4 pictures have unless told otherwise. Returns false (AOut
// untouched) when AData holds no visual object header of a video object, or only a cut
// one.
[[nodiscard]] bool StateMpeg4Colour(const uint8_t *AData, size_t ASize,
                                    const TPictureColour &AColour, std::vector<uint8_t> &AOut);

}  // namespace engine
