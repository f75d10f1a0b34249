// The words of "quorvel-cli convert -p ID ...".
#pragma once

#include <string>
#include <vector>

#include "OptionRules.h"

namespace cli {

struct TPresetConvertArgs {
  int PresetId = 0;
  std::string OutputDir;   // empty: the output folder of system.ini
  TChosenOptions Choices;  // item texts of the options given; empty = the row's own
  bool Overwrite = false;
  bool KeepFailed = false;  // keep a failed output under its name instead of removing it
  bool CopyFitting = true;  // copy streams that already are what the preset writes
  int Jobs = 0;             // 0: as the window's "自动" (RunSettings.h)
  bool Json = false;
  std::vector<std::string> Sources;  // files and folders as given
};

// Parses the words after "convert" (which start with "-p"). False with a usage message
// when an option is unknown, lacks its value, or names an item the preset does not offer
// (the message then lists the ones it does).
[[nodiscard]] bool ParsePresetConvertArgs(const std::vector<std::string> &AArgs,
                                          TPresetConvertArgs &AResult, std::string &AError);

[[nodiscard]] std::string PresetConvertUsage();

}  // namespace cli
