// The option row of every preset: what the options dialog fills its selectors with
// and which fixed settings it writes into the conversion profile.
#pragma once

#include <span>

#include "OptionLists.h"

// One selector's list and its preselected item (nullptr = the list's first item).
struct TSelectorChoice {
  TItemList List = TItemList::R1;
  const char *Preselected = nullptr;
};

enum class TDiscTarget : unsigned char { None, DVD, SVCD, VCD };

struct TDiscTargetInfo {
  const char *SelectorText;  // the hidden target selector's single item
  const char *TargetType;    // Video_TargetType
  const char *NormType;      // Video_NormType
};

// Target and norm of a disc target; nullptr texts for TDiscTarget::None.
[[nodiscard]] TDiscTargetInfo DiscTargetInfo(TDiscTarget target);

// What a row does with the source's streams.
enum class TStreamHandling : unsigned char {
  Encode,        // every stream is encoded with the row's encoders
  CopyStreams,   // copied where the container holds them, else encoded to its usual codec
  ExtractAudio,  // the sound alone, copied into the container its codec fits
};

// A null text means the row leaves that profile field as it is; an empty text is
// written as empty (the engine then chooses).
struct TPresetRow {
  int Id = 0;
  const char *Ext = nullptr;      // extension given to the output file name, with dot
  const char *FileExt = nullptr;  // Video_FileExt
  const char *VideoCodec = nullptr;
  const char *VideoTag = nullptr;
  const char *AudioCodec = nullptr;
  TSelectorChoice Resolution, VideoBitrate, FrameRate, Aspect, AudioBitrate, SampleRate, Channels;
  const char *FileFormat = nullptr;  // forced container
  TDiscTarget Target = TDiscTarget::None;
  bool AudioOnly = false;
  // The modern rows' settings. The quality items of the bit-rate selector are turned
  // into each encoder's own constant-quality scale (EncoderSettings.h), so another
  // encoder of the same codec can be put in a row without touching the dialog.
  TStreamHandling Handling = TStreamHandling::Encode;
  const char *VideoProfile = nullptr;  // the encoder's profile ("high", "main")
  bool FastStart = false;              // the index at the front (MP4/M4A): plays while loading
};

// All rows, in the catalogue's bar order.
[[nodiscard]] std::span<const TPresetRow> PresetRows();

// The row of a preset id, or nullptr when the id has none.
[[nodiscard]] const TPresetRow *FindPresetRow(int presetId);
