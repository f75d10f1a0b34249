// "presets": the catalogue with each preset's extension, codecs and preselected options.
#include <algorithm>
#include <cctype>

#include "CliCommands.h"
#include "CommandLine.h"
#include "EncoderInUse.h"
#include "JsonText.h"
#include "PresetCatalogue.h"
#include "PresetOptions.h"
#include "PresetRows.h"
#include "TextWidth.h"

namespace cli {
namespace {

// The video cell passes the row's AudioOnly flag, so audio-only presets show "-" there; the audio
// cell always passes false. A null or empty encoder name prints as "auto".
std::string CodecText(const char *ACodec, bool ANoStream) {
  if (ANoStream) return "-";
  return ACodec && *ACodec ? ACodec : "auto";
}

// One catalogue entry already rendered for both outputs: the table cells as text and the finished
// JSON object in Json, so a filter tests the same strings the table shows.
struct TListedPreset {
  int Id;
  std::string Category, Name, Ext, Video, Audio, Options;
  std::string Json;
};

// Goes through AllPresetIds in their order; an id that lacks either a catalogue entry or a row is
// left out without notice.
std::vector<TListedPreset> ListPresets() {
  std::vector<TListedPreset> list;
  for (const int id : AllPresetIds()) {
    const auto ref = FindPreset(id);
    const TPresetRow *row = FindPresetRow(id);
    if (!ref || !row) continue;
    TListedPreset p;
    p.Id = id;
    p.Category = ref->Category->BarText;
    p.Name = ref->Name();
    p.Ext = row->Ext ? row->Ext : "";
    // The encoders the conversion will really use: the container's own choice where the
    // row names none, and libfaac's stand-in (the libraries, when they load, tell which).
    const std::string format = row->FileFormat ? row->FileFormat : "";
    // A file name made up only to carry the extension to the encoder lookups, e.g. ".mp4" gives
    // "x.mp4".
    const std::string file = std::string("x") + p.Ext;
    std::string video = row->VideoCodec ? row->VideoCodec : "";
    // Rows with a disc target keep an empty name here, which CodecText prints as "auto".
    if (video.empty() && row->Target == TDiscTarget::None)
      video = ContainerVideoEncoder(format, file);
    p.Video = CodecText(video.c_str(), row->AudioOnly);
    // The string from AudioEncoderInUse lives until the end of this statement, so CodecText copies
    // it while it is valid; a row without an audio codec passes null and shows "auto".
    p.Audio = CodecText(
        row->AudioCodec ? AudioEncoderInUse(row->AudioCodec, format, file).c_str() : nullptr,
        false);
    // Only options with a preselected value appear, in three forms: "a=1 b=2" text for the table,
    // a key-to-value object and a key-to-allowed-values object for JSON.
    TJsonObject options, allowed;
    for (const TChoiceOptionInfo &o : ChoiceOptions()) {
      const std::string v = PreselectedValue(*row, o.Option);
      if (v.empty()) continue;
      if (!p.Options.empty()) p.Options += ' ';
      p.Options += std::string(o.Key) + "=" + v;
      options.Str(o.Key, v);
      allowed.Raw(o.Key, JsonArray(AllowedValues(*row, o.Option)));
    }
    TJsonObject json;
    json.Int("id", id)
        .Str("category", p.Category)
        .Str("name", p.Name)
        .Str("extension", p.Ext)
        .Str("video_codec", p.Video)
        .Str("audio_codec", p.Audio);
    if (const char *target = DiscTargetInfo(row->Target).TargetType)
      json.Str("target", target);
    else
      json.Null("target");
    json.Raw("options", options.Text()).Raw("allowed", allowed.Text());
    p.Json = json.Text();
    list.push_back(std::move(p));
  }
  return list;
}

std::string Lower(std::string AText) {
  for (char &c : AText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return AText;
}

// The id, the extension (with or without its dot) or a codec named whole; the category or
// the name containing the text. Case does not count.
bool Matches(const TListedPreset &APreset, const std::string &AFilter) {
  const std::string f = Lower(AFilter);
  if (f.empty()) return true;
  const std::string ext = Lower(APreset.Ext);
  // The id and the extension must match whole. With Ext ".mkv", both "mkv" and ".MKV" match but
  // "mk" does not, though "mk" still matches a name that contains it. The id compares as decimal
  // text, so "07" misses id 7.
  return f == std::to_string(APreset.Id) || f == ext || (!ext.empty() && "." + f == ext) ||
         f == Lower(APreset.Video) || f == Lower(APreset.Audio) ||
         Lower(APreset.Category).find(f) != std::string::npos ||
         Lower(APreset.Name).find(f) != std::string::npos;
}

}  // namespace

int Presets(const std::vector<std::string> &AArgs, std::ostream &AOut, std::ostream &AErr) {
  if (AsksForHelp(AArgs)) {
    AOut << HelpText();
    return kExitOk;
  }
  TCommandLine line;
  std::string error;
  if (!ParseCommandLine(AArgs, {{"json", 0, false}}, line, error)) {
    AErr << "quorvel-cli: " << error << "\nusage: quorvel-cli presets [--json] [FILTER]...\n";
    return kExitUsage;
  }
  // "json" is the only option declared, so any option parsed means --json.
  const bool json = !line.Options.empty();
  // Without the libraries the catalogue's own names are listed.
  std::string loadError;
  (void)LoadLibrariesBesideProgram(loadError);
  std::vector<TListedPreset> list = ListPresets();
  // Each operand narrows the list the previous one left, so with several filters a preset must
  // match all of them.
  for (const std::string &filter : line.Operands)
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const TListedPreset &p) { return !Matches(p, filter); }),
               list.end());
  // The message goes to stderr in both modes. JSON mode still prints an empty array before
  // failing, so its reader gets valid JSON.
  if (list.empty()) AErr << "quorvel-cli: no preset matches\n";
  if (list.empty() && !json) return kExitFailed;
  if (json) {
    AOut << "[\n";
    for (std::size_t i = 0; i < list.size(); ++i)
      AOut << "  " << list[i].Json << (i + 1 < list.size() ? ",\n" : "\n");
    AOut << "]\n";
    return list.empty() ? kExitFailed : kExitOk;
  }
  const std::vector<std::string> head = {"ID",    "CATEGORY", "NAME",   "EXT",
                                         "VIDEO", "AUDIO",    "OPTIONS"};
  std::vector<std::vector<std::string>> rows = {head};
  for (const TListedPreset &p : list)
    rows.push_back({std::to_string(p.Id), p.Category, p.Name, p.Ext, p.Video, p.Audio, p.Options});
  std::vector<std::size_t> widths(head.size(), 0);
  for (const auto &r : rows)
    for (std::size_t c = 0; c < r.size(); ++c) widths[c] = std::max(widths[c], DisplayWidth(r[c]));
  for (const auto &r : rows) {
    std::string text;
    for (std::size_t c = 0; c < r.size(); ++c) {
      text += r[c];
      // Each cell but the last is padded to its column's width plus two spaces. With widths[0] of
      // 3, "ID" gets 3 spaces and "101" gets 2.
      if (c + 1 < r.size()) text += std::string(widths[c] - DisplayWidth(r[c]) + 2, ' ');
    }
    AOut << text << "\n";
  }
  return kExitOk;
}

}  // namespace cli
