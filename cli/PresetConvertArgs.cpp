/*
 * Turns the words after "convert" into a TPresetConvertArgs, or into a one-line error.
 * ParseCommandLine splits them by the option forms listed here. ParsePresetConvertArgs then stores
 * each option in the order given. Choice options are only gathered at first. They are matched
 * against the preset's row once -p is known, so -p may come before or after them.
 */
#include "PresetConvertArgs.h"

#include <cstdlib>

#include "CommandLine.h"
#include "PresetOptions.h"
#include "PresetRows.h"

namespace cli {
namespace {

// Digits only, so no sign or spaces, and at most 9 of them, so atoi stays below INT_MAX (999999999
// is the largest). "" and "-3" are refused; "0" is accepted, and callers must check the range
// themselves.
bool ParseInt(const std::string &AText, int &AValue) {
  if (AText.empty() || AText.size() > 9) return false;
  for (char c : AText)
    if (c < '0' || c > '9') return false;
  AValue = std::atoi(AText.c_str());
  return true;
}

// Joins the values with ", ": {"a","b"} gives "a, b", and an empty list gives "".
std::string Join(const std::vector<std::string> &AValues) {
  std::string s;
  for (const std::string &v : AValues) s += (s.empty() ? "" : ", ") + v;
  return s;
}

}  // namespace

std::string PresetConvertUsage() {
  return "usage: quorvel-cli convert -p ID [OPTION]... FILE|FOLDER...\n"
         "(\"quorvel-cli --help\" lists the options)\n";
}

namespace {

// Each id is an index into PresetConvertOptions() and must follow its order. oChoices is 10, where
// the ChoiceOptions entries begin, so form 12 stands for ChoiceOptions()[2].
enum TOptionId {
  oPreset,
  oOutput,
  oOverwrite,
  oJson,
  oKeepFailed,
  oJobs,
  oNoCopy,
  oStart,
  oEnd,
  oLoudnorm,
  oChoices
};

std::vector<TOptionForm> PresetConvertOptions() {
  std::vector<TOptionForm> forms = {{"preset", 'p', true},     {"output", 'o', true},
                                    {"overwrite", 0, false},   {"json", 0, false},
                                    {"keep-failed", 0, false}, {"jobs", 'j', true},
                                    {"no-copy", 0, false},     {"start", 0, true},
                                    {"end", 0, true},          {"loudnorm", 0, false}};
  for (const TChoiceOptionInfo &o : ChoiceOptions()) forms.push_back({o.Key, 0, true});
  return forms;
}

}  // namespace

bool ParsePresetConvertArgs(const std::vector<std::string> &AArgs, TPresetConvertArgs &AResult,
                            std::string &AError) {
  // Clears any earlier result, so the defaults of TPresetConvertArgs hold for every option not
  // given.
  AResult = {};
  TCommandLine line;
  if (!ParseCommandLine(AArgs, PresetConvertOptions(), line, AError)) return false;
  AResult.Sources = line.Operands;
  // Values are checked once the preset is known, whatever the order of the options.
  std::vector<std::pair<const TChoiceOptionInfo *, std::string>> choices;
  bool hasPreset = false;
  for (const TGivenOption &given : line.Options) {
    const std::string &v = given.Value;
    switch (given.Form) {
      case oPreset:
        // A number that names no preset row is refused here, so the later FindPresetRow
        // dereference has a row.
        if (!ParseInt(v, AResult.PresetId) || !FindPresetRow(AResult.PresetId)) {
          AError = "unknown preset \"" + v + "\" (\"quorvel-cli presets\" lists them)";
          return false;
        }
        hasPreset = true;
        break;
      case oOutput:
        AResult.OutputDir = v;
        if (AResult.OutputDir.empty()) {
          AError = given.Written + " needs a folder";
          return false;
        }
        break;
      case oOverwrite:
        AResult.Overwrite = true;
        break;
      case oJson:
        AResult.Json = true;
        break;
      case oKeepFailed:
        AResult.KeepFailed = true;
        break;
      case oNoCopy:
        AResult.CopyFitting = false;
        break;
      case oJobs:
        // ParseInt accepts 0, so the range check also turns away "--jobs 0".
        if (!ParseInt(v, AResult.Jobs) || AResult.Jobs < 1 || AResult.Jobs > 64) {
          AError = "--jobs needs a number from 1 to 64";
          return false;
        }
        break;
      case oStart:
        AResult.Choices.CutStart = v;
        break;
      case oEnd:
        AResult.Choices.CutEnd = v;
        break;
      case oLoudnorm:
        AResult.Choices.Loudnorm = true;
        break;
      default:
        // --size takes a picture size (W*H, keep) or, as a number of megabytes, the size
        // the file must fit ("压缩到指定大小").
        if (ChoiceOptions()[given.Form - oChoices].Option == TChoiceOption::Size &&
            TargetSizeFromText(v)) {
          AResult.Choices.TargetSize = v;
          break;
        }
        // Kept with its text; an option given twice is matched twice, and the later SetChosen
        // wins.
        choices.emplace_back(&ChoiceOptions()[given.Form - oChoices], v);
        break;
    }
  }
  // Checked after the loop, since a missing -p is known only once every option has been read.
  if (!hasPreset) {
    AError = "-p ID is required";
    return false;
  }
  if (AResult.Sources.empty()) {
    AError = "no FILE or FOLDER to convert";
    return false;
  }
  if (const std::string why = CheckChosenExtras(AResult.Choices); !why.empty()) {
    AError = why;
    return false;
  }
  const TPresetRow &row = *FindPresetRow(AResult.PresetId);
  if (AResult.Choices.Loudnorm && row.Handling != TStreamHandling::Encode) {
    AError = "--loudnorm: preset " + std::to_string(AResult.PresetId) +
             " copies the sound as it is; choose a preset that encodes it";
    return false;
  }
  // A target size needs a written video. Audio-only, audio-extracting and disc presets refuse it,
  // even though --size was parsed as a size.
  if (!AResult.Choices.TargetSize.empty() &&
      (row.AudioOnly || row.Handling == TStreamHandling::ExtractAudio ||
       row.Target != TDiscTarget::None)) {
    AError = "--size " + AResult.Choices.TargetSize + ": preset " +
             std::to_string(AResult.PresetId) + " writes no video whose size could be chosen";
    return false;
  }
  for (const auto &[option, text] : choices) {
    const auto item = MatchItem(row, option->Option, text);
    if (!item) {
      // The error lists the preset's allowed values, or says that the preset takes no such option
      // when there are none.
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
