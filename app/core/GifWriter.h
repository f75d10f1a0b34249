// A single-picture GIF file from 24-bit RGB rows, written by the media libraries' own GIF
// encoder. The palette is made for the picture: up to 256 colours chosen from the picture's
// own colour statistics, and the picture mapped onto them with error diffusion, so photos
// keep their tones instead of banding on a fixed colour cube.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The GIF file's bytes; empty when the picture is empty or the libraries (avcodec, avfilter,
// avutil) are not loaded or refuse it. ARgb holds AHeight rows of AStride bytes, R, G, B per
// pixel.
[[nodiscard]] std::vector<uint8_t> EncodeGif(const uint8_t *ARgb, int AWidth, int AHeight,
                                             int AStride);
// Writes the file; false when it cannot be encoded or written.
bool WriteGif(const std::string &AFile, const uint8_t *ARgb, int AWidth, int AHeight, int AStride);
