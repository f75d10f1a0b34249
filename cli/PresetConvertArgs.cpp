#include "PresetConvertArgs.h"

#include <cstdlib>

#include "PresetOptions.h"
#include "PresetRows.h"

namespace cli {
namespace {

bool ParseInt(const std::string &AText, int &AValue) {
  if (AText.empty() || AText.size() > 9) return false;
  for (char c : AText)
    if (c < '0' || c > '9') return false;
  AValue = std::atoi(AText.c_str());
  return true;
}

std::string Join(const std::vector<std::string> &AValues) {
  std::string s;
  for (const std::string &v : AValues) s += (s.empty() ? "" : ", ") + v;
  return s;
}

}  // namespace

std::string PresetConvertUsage() {
  return "usage: quorvel-cli convert -p ID [-o DIR] [--size W*H] [--vb KBPS] [--fps R]\n"
         "         [--aspect A] [--ab KBPS] [--ar HZ] [--ac 1|2] [--overwrite] [--jobs N]\n"
         "         [--keep-failed] [--json] FILE|FOLDER ...\n"
         "  converts with preset ID (see \"quorvel-cli presets\"); each option must be one of\n"
         "  the preset's items (\"keep\" keeps the source's size, rate or aspect)\n";
}

bool ParsePresetConvertArgs(const std::vector<std::string> &AArgs, TPresetConvertArgs &AResult,
                            std::string &AError) {
  AResult = {};
  // Values are checked once the preset is known, whatever the order of the options.
  std::vector<std::pair<const TChoiceOptionInfo *, std::string>> choices;
  bool hasPreset = false;
  for (std::size_t i = 0; i < AArgs.size(); ++i) {
    const std::string &a = AArgs[i];
    const auto value = [&](std::string &AOut) {
      if (i + 1 >= AArgs.size()) {
        AError = a + " needs a value";
        return false;
      }
      AOut = AArgs[++i];
      return true;
    };
    std::string v;
    if (a == "--") {
      AResult.Sources.insert(AResult.Sources.end(), AArgs.begin() + i + 1, AArgs.end());
      break;
    } else if (a == "-p" || a == "--preset") {
      if (!value(v)) return false;
      if (!ParseInt(v, AResult.PresetId) || !FindPresetRow(AResult.PresetId)) {
        AError = "unknown preset \"" + v + "\" (\"quorvel-cli presets\" lists them)";
        return false;
      }
      hasPreset = true;
    } else if (a == "-o" || a == "--output") {
      if (!value(AResult.OutputDir)) return false;
      if (AResult.OutputDir.empty()) {
        AError = "-o needs a folder";
        return false;
      }
    } else if (a == "--overwrite") {
      AResult.Overwrite = true;
    } else if (a == "--json") {
      AResult.Json = true;
    } else if (a == "--keep-failed") {
      AResult.KeepFailed = true;
    } else if (a == "--jobs" || a == "-j") {
      if (!value(v)) return false;
      if (!ParseInt(v, AResult.Jobs) || AResult.Jobs < 1 || AResult.Jobs > 64) {
        AError = "--jobs needs a number from 1 to 64";
        return false;
      }
    } else if (const TChoiceOptionInfo *o = FindChoiceOption(a)) {
      if (!value(v)) return false;
      choices.emplace_back(o, v);
    } else if (a.size() > 1 && a[0] == '-') {
      AError = "unknown option " + a;
      return false;
    } else {
      AResult.Sources.push_back(a);
    }
  }
  if (!hasPreset) {
    AError = "-p ID is required";
    return false;
  }
  if (AResult.Sources.empty()) {
    AError = "no FILE or FOLDER to convert";
    return false;
  }
  const TPresetRow &row = *FindPresetRow(AResult.PresetId);
  for (const auto &[option, text] : choices) {
    const auto item = MatchItem(row, option->Option, text);
    if (!item) {
      const std::vector<std::string> allowed = AllowedValues(row, option->Option);
      AError = std::string(option->Flag) + " " + text + " is not offered by preset " +
               std::to_string(AResult.PresetId) + "; " +
               (allowed.empty() ? std::string("it takes no ") + option->Flag
                                : "allowed: " + Join(allowed));
      return false;
    }
    SetChosen(AResult.Choices, option->Option, *item);
  }
  return true;
}

}  // namespace cli
