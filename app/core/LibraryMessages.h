// What the user is told when the media libraries or SDL cannot be loaded: what cannot be
// done, the loader's reason (the library and its error), where the libraries were looked
// for, and which Debian packages bring them.
#pragma once

#include <string>

enum class TLibraryNeed {
  Adding,   // "添加": sources cannot be probed or converted
  Preview,  // the preview cannot play
  Sound,    // SDL: the preview plays its picture without sound
};

// ALoaderError is the loader's line ("Load library … error: …"); AFolder the library
// folder given to it (empty: the system search only).
[[nodiscard]] std::string LibraryLoadMessage(TLibraryNeed ANeed, const std::string &ALoaderError,
                                             const std::string &AFolder);
