// Reading the box layout of MP4-family files (.mp4 .m4a .mov .3gp .3g2).
#pragma once

#include <string>
#include <vector>

namespace qvtest {

// The four-character types of the top-level boxes of APath, in file order; empty when the
// file cannot be read.
[[nodiscard]] std::vector<std::string> TopLevelBoxes(const std::string &APath);

// True when the index ("moov") comes before the media data ("mdat"): players can start
// before they have read the whole file.
[[nodiscard]] bool IndexBeforeMediaData(const std::string &APath);

}  // namespace qvtest
