// "info --json": what the probe found in a file, as one JSON object for scripts.
#pragma once

#include <string>

class TAVProbe;

namespace cli {

// The container (format, size, duration, bitrate, tags) and every stream with its kind,
// codec and facts (picture size and rate; sound rate and channels; language). Times in µs;
// a fact the file does not give is null.
[[nodiscard]] std::string InfoJson(TAVProbe &AProbe);

}  // namespace cli
