/*
 * Looks up presets by walking PresetCategories() in bar order. An id is mapped back to its
 * category and position by subtracting each category's base id, and a name's item text and
 * extension are cut out around its "(*." marker.
 */
#include "PresetCatalogue.h"

const TPresetCategory *FindCategory(int categoryNumber) {
  for (const TPresetCategory &c : PresetCategories())
    if (c.Number == categoryNumber) return &c;
  return nullptr;
}

std::optional<TPresetRef> FindPreset(int presetId) {
  for (const TPresetCategory &c : PresetCategories()) {
    // The base id is PresetId(number, 0); for category 19 that is 100 + 1900 = 2000, so id 2003
    // gives position 3, accepted only if the category holds more than three names.
    const int position = presetId - PresetId(c.Number, 0);
    if (position >= 0 && position < static_cast<int>(c.Names.size()))
      return TPresetRef{&c, position};
  }
  return std::nullopt;
}

int PresetCount() {
  int n = 0;
  for (const TPresetCategory &c : PresetCategories()) n += static_cast<int>(c.Names.size());
  return n;
}

std::vector<int> AllPresetIds() {
  std::vector<int> ids;
  for (const TPresetCategory &c : PresetCategories())
    for (int i = 0; i < static_cast<int>(c.Names.size()); ++i) ids.push_back(PresetId(c.Number, i));
  return ids;
}

std::string PresetItemText(const std::string &name) {
  const size_t open = name.find("(*.");
  // A marker at position 0 has nothing before it to break from, so the name is returned unchanged.
  if (open == std::string::npos || open == 0) return name;
  size_t start = open;
  while (start > 0 && name[start - 1] == ' ') --start;  // no blank ends the line above
  return name.substr(0, start) + "\n" + name.substr(open);
}

std::string ExtensionInPresetName(const std::string &name) {
  const size_t open = name.find("(*.");
  if (open == std::string::npos) return {};
  const size_t close = name.find(')', open);
  if (close == std::string::npos) return {};
  // open + 2 skips "(*" but keeps the dot, so "x (*.mp4)" gives ".mp4".
  return name.substr(open + 2, close - open - 2);
}
