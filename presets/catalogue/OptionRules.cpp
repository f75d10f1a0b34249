/*
 * Turns a preset row and the dialog's selector choices into the profile's engine values.
 * ApplyPresetRow fills each selector from the row that VideoSelectType names and writes the row's
 * fixed values. ChosenOptions reads the selectors' texts, and ConfirmOptions converts those texts
 * (bit rates, sizes, fit boxes, disc targets, cut times, size target, loudness) into profile
 * fields. ConfigureProfile runs the same sequence without a dialog: clear, apply the row, select
 * the overrides, check the extras, then confirm.
 */
#include "OptionRules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "EncoderSettings.h"
#include "OptionLists.h"
#include "PresetCatalogue.h"
#include "PresetRows.h"

namespace {

// Only spaces and tabs are removed. A newline or other whitespace stays, and the number parsers
// below then refuse it.
std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The selector takes the row's list and points at its first item, or at none (-1) when the list is
// empty. A preselected text that is not in the list leaves the first item chosen.
void Fill(TSelectorState &selector, const TSelectorChoice &choice) {
  selector.Items = Items(choice.List);
  selector.Index = selector.Items.empty() ? -1 : 0;
  if (choice.Preselected) selector.Select(choice.Preselected);
}

// A null row value means the row does not set this field, so the profile keeps what it held
// before, such as the values Reset left.
void SetIfWritten(std::string &field, const char *value) {
  if (value) field = value;
}

// File name part of a path: whatever follows the last separator.
std::string_view FileNamePart(std::string_view path) {
  // Only "/" counts as a separator: "/a/b/film.avi" gives "film.avi", and a name with no slash is
  // returned whole.
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// File name without its extension. A leading dot (".profile") starts the name and is
// not an extension.
std::string_view StemOf(std::string_view fileName) {
  const size_t dot = fileName.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return fileName;
  return fileName.substr(0, dot);
}

std::string JoinFolder(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // A "/" is added only when the folder is not empty and lacks one. So "/out" and "/out/" both
  // give "/out/name", and an empty folder gives the bare name.
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// Disc targets leave every format decision to the engine's target settings.
void ClearForDiscTarget(TConversionProfile &p) {
  p.Video_AudioChannels.clear();
  p.Video_AudioSampleRate.clear();
  p.Video_FrameSize.clear();
  p.Video_FrameRate.clear();
  p.Video_FrameAspectRatio.clear();
  p.Video_FileFormat.clear();
  p.Video_VideoTag.clear();
  p.Video_VideoCodec.clear();
  p.Video_AudioCodec.clear();
  // The volume goes back to 256 and both bit rates to kNoBitrate, so no row or dialog value
  // survives beside the target's own settings.
  p.Video_AudioVolume = "256";
  p.Video_VideoBitrate = kNoBitrate;
  p.Video_AudioBitrate = kNoBitrate;
}

std::string AspectValue(std::string_view text) {
  if (text == "普通视频4:3模式") return "4:3";
  if (text == "宽屏视频16:9模式") return "16:9";
  if (text == "宽屏视频37:20模式") return "37:20";
  if (text == "宽屏视频47:20模式") return "47:20";
  return {};  // keep the source's shape, or no video
}

// The filter that makes a picture smaller to fit a box of "W*H" (W on its long side),
// keeping its shape and an even size, and leaves a smaller one as it is. A portrait
// film fits the box turned.
std::string FitFilter(const std::string &box) {
  const size_t star = box.find('*');
  const std::string w = box.substr(0, star);
  // Without "*" the box is square. Trace with "1920*1080": a 3840x2160 source gets
  // w=min(1920,3840)=1920 and h=min(1080,2160)=1080. A 2160x3840 portrait gets
  // w=min(1080,2160)=1080 and h=min(1920,3840)=1920. A 1280x720 source keeps its size, because
  // each min returns the source's own side. The "decrease" setting then shrinks to keep the shape.
  const std::string h = star == std::string::npos ? w : box.substr(star + 1);
  return "scale=w='if(gte(iw,ih),min(" + w + ",iw),min(" + h + ",iw))':h='if(gte(iw,ih),min(" +
         h + ",ih),min(" + w + ",ih))':force_original_aspect_ratio=decrease:force_divisible_by=2";
}

}  // namespace

std::string TSelectorState::Text() const {
  // Text is empty for no selection (-1), as after Clear, or for an index past the items.
  return Index >= 0 && Index < static_cast<int>(Items.size()) ? Items[Index] : std::string();
}

bool TSelectorState::Select(std::string_view text) {
  // Matching is exact. When nothing matches, the previous index is kept and false tells the caller
  // the text is not offered.
  const auto it = std::find(Items.begin(), Items.end(), text);
  if (it == Items.end()) return false;
  Index = static_cast<int>(it - Items.begin());
  return true;
}

void TSelectorState::Clear() {
  Items.clear();
  Index = -1;
}

void ClearOptionSelectors(TOptionSelectors &s, TConversionProfile &profile) {
  // The filter and tag are emptied here because ConfirmOptions writes a filter only for a fit box,
  // and ApplyPresetRow writes a tag only when the row has one.
  for (TSelectorState *sel : {&s.Resolution, &s.VideoBitrate, &s.FrameRate, &s.Aspect,
                              &s.AudioBitrate, &s.SampleRate, &s.Channels, &s.Target})
    sel->Clear();
  profile.Video_VideoFilters.clear();
  profile.Video_VideoTag.clear();
}

void EnableVideoOptions(TOptionSelectors &s, TConversionProfile &profile) {
  for (TSelectorState *sel : {&s.Resolution, &s.VideoBitrate, &s.FrameRate, &s.Aspect, &s.Target})
    sel->Enabled = true;
  profile.Video_DisableVideo = false;
  profile.Video_FileFormat.clear();
  profile.Video_NormType.clear();
  profile.Video_TargetType.clear();
}

std::string ComposeOutputFileName(std::string_view outputFolder, std::string_view sourcePath,
                                  std::string_view ext) {
  std::string name(StemOf(FileNamePart(sourcePath)));
  name += ext;
  return JoinFolder(outputFolder, name);
}

bool ApplyPresetRow(TOptionSelectors &s, TConversionProfile &profile,
                    std::string_view outputFolder) {
  // Runs before the row lookup, so an unknown id still leaves the video selectors enabled and the
  // disc fields empty when false is returned.
  EnableVideoOptions(s, profile);
  const TPresetRow *row = FindPresetRow(profile.VideoSelectType);
  if (!row) return false;

  // Example: folder "/out", source "/home/a/film.avi" and row extension ".mp4" give
  // "/out/film.mp4". ConfirmOptions later renames this for a chosen disc target.
  profile.Video_OutPutFileName = ComposeOutputFileName(outputFolder, profile.AFileName, row->Ext);

  SetIfWritten(profile.Video_FileExt, row->FileExt);
  SetIfWritten(profile.Video_VideoCodec, row->VideoCodec);
  SetIfWritten(profile.Video_VideoTag, row->VideoTag);
  SetIfWritten(profile.Video_AudioCodec, row->AudioCodec);
  SetIfWritten(profile.Video_FileFormat, row->FileFormat);
  if (row->AudioOnly) profile.Video_DisableVideo = true;
  if (row->Target != TDiscTarget::None) {
    const TDiscTargetInfo info = DiscTargetInfo(row->Target);
    profile.Video_TargetType = info.TargetType;
    profile.Video_NormType = info.NormType;
    // Runs after the codecs and format were copied, so a disc row's own codec, tag and format are
    // wiped; only the target type and norm remain.
    ClearForDiscTarget(profile);
  }

  Fill(s.Channels, row->Channels);
  Fill(s.Resolution, row->Resolution);
  Fill(s.VideoBitrate, row->VideoBitrate);
  Fill(s.FrameRate, row->FrameRate);
  Fill(s.AudioBitrate, row->AudioBitrate);
  Fill(s.SampleRate, row->SampleRate);
  Fill(s.Aspect, row->Aspect);
  // Only disc rows put an item in the Target selector. For other rows it stays empty after
  // ClearOptionSelectors, so its text is empty and ConfirmOptions sets no target.
  if (row->Target != TDiscTarget::None) {
    s.Target.Items = {DiscTargetInfo(row->Target).SelectorText};
    s.Target.Index = 0;
  }

  // Audio-only rows disable the picture selectors but still fill them, so the texts those
  // selectors hold still reach ConfirmOptions.
  if (row->AudioOnly) {
    for (TSelectorState *sel : {&s.Resolution, &s.VideoBitrate, &s.Aspect, &s.FrameRate})
      sel->Enabled = false;
  }
  // A copying or extracting row disables every selector except Target. Its items are the single
  // kCopyStream text, which ConfirmOptions treats as "keep".
  if (row->Handling != TStreamHandling::Encode) {
    for (TSelectorState *sel : {&s.Resolution, &s.VideoBitrate, &s.Aspect, &s.FrameRate,
                                &s.AudioBitrate, &s.SampleRate, &s.Channels})
      sel->Enabled = false;
  }
  profile.Video_StreamHandling = row->Handling == TStreamHandling::CopyStreams    ? "copy"
                                 : row->Handling == TStreamHandling::ExtractAudio ? "extract"
                                                                                  : "";
  profile.Video_Profile = row->VideoProfile ? row->VideoProfile : "";
  profile.Video_FastStart = row->FastStart;
  // The fourteen first categories keep the engine's presets they were made with.
  profile.Video_OwnEncoderSettings =
      FindPreset(row->Id) && FindPreset(row->Id)->Category->Number == kModernCategoryNumber;
  return true;
}

TChosenOptions ChosenOptions(const TOptionSelectors &s) {
  TChosenOptions c;
  c.Channels = s.Channels.Text();
  c.SampleRate = s.SampleRate.Text();
  c.AudioBitrate = s.AudioBitrate.Text();
  c.Resolution = s.Resolution.Text();
  c.FrameRate = s.FrameRate.Text();
  c.Aspect = s.Aspect.Text();
  c.VideoBitrate = s.VideoBitrate.Text();
  c.Target = s.Target.Text();
  return c;
}

std::optional<int32_t> BitrateFromText(std::string_view text) {
  // Without "kbps", the whole text is the number. Trace: "128kbps" gives 128000. " 1.5 kbps" trims
  // to "1.5": whole is 1 and thousandths 5, padded to 500, giving 1500. A quality word hits a
  // non-digit and gives no value.
  const size_t unit = text.find("kbps");
  std::string_view number = Trim(text.substr(0, unit));
  if (number.empty()) return std::nullopt;

  // Whole kbps and up to three decimals make an exact bit count.
  int64_t whole = 0;
  int64_t thousandths = 0;
  int decimals = 0;
  bool seenDot = false;
  bool seenDigit = false;
  for (char c : number) {
    if (c == '.' && !seenDot) {
      seenDot = true;
    } else if (c >= '0' && c <= '9') {
      seenDigit = true;
      if (!seenDot) {
        whole = whole * 10 + (c - '0');
        // Capping whole kbps at 2,000,000 keeps whole*1000+999 below the int32 maximum
        // (2,147,483,647), so the final cast cannot overflow.
        if (whole > 2'000'000) return std::nullopt;  // beyond any bitrate the engine takes
      } else if (decimals < 3) {
        thousandths = thousandths * 10 + (c - '0');
        ++decimals;
      }  // finer than one bit per second: dropped, as a whole-number result must
    } else {
      // A second dot, a sign, an inner space or any letter refuses the whole text.
      return std::nullopt;
    }
  }
  // A lone dot has no digit and is refused; "7." is accepted as 7000.
  if (!seenDigit) return std::nullopt;
  for (; decimals < 3; ++decimals) thousandths *= 10;
  return static_cast<int32_t>(whole * 1000 + thousandths);
}

void ConfirmOptions(TConversionProfile &p, const TChosenOptions &c, std::string_view outputFolder) {
  // Only the stereo and mono items set the channel count; any other item leaves the field as it
  // was.
  if (c.Channels == kStereo)
    p.Video_AudioChannels = "2";
  else if (c.Channels == kMono)
    p.Video_AudioChannels = "1";

  p.Video_AudioSampleRate = c.SampleRate;

  // A text without a number (only possible for an id without a row, whose selectors are
  // empty) counts as "no value" instead of a made-up bitrate.
  p.Video_AudioBitrate = BitrateFromText(c.AudioBitrate).value_or(kNoBitrate);

  if (c.SampleRate == kKeepSampleRate || c.SampleRate == kCopyStream)
    p.Video_AudioSampleRate.clear();

  // The fit prefix is tested at the start only. strlen counts its bytes, so what remains is the
  // "W*H" box even though the prefix is multi-byte text.
  if (c.Resolution == kKeepResolution || c.Resolution == kNoVideoResolution ||
      c.Resolution == kCopyStream) {
    p.Video_FrameSize.clear();
  } else if (c.Resolution.rfind(kFitPrefix, 0) == 0) {
    p.Video_FrameSize.clear();
    p.Video_VideoFilters = FitFilter(c.Resolution.substr(std::strlen(kFitPrefix)));
  } else {
    p.Video_FrameSize = c.Resolution;
  }

  if (c.FrameRate == kKeepFrameRate || c.FrameRate == kNoVideo || c.FrameRate == kCopyStream)
    p.Video_FrameRate.clear();
  else
    p.Video_FrameRate = c.FrameRate;

  p.Video_FrameAspectRatio = AspectValue(c.Aspect);

  // A quality word sets Video_Quality and, having no digits, also yields kNoBitrate. The encoder's
  // quality setting then decides instead of a rate.
  p.Video_Quality = QualityIndex(c.VideoBitrate) >= 0 ? c.VideoBitrate : std::string();
  if (c.VideoBitrate == kNoVideo)
    p.Video_VideoBitrate = kNoBitrate;
  else
    p.Video_VideoBitrate = BitrateFromText(c.VideoBitrate).value_or(kNoBitrate);

  for (TDiscTarget t : {TDiscTarget::DVD, TDiscTarget::SVCD, TDiscTarget::VCD}) {
    const TDiscTargetInfo info = DiscTargetInfo(t);
    if (c.Target != info.SelectorText) continue;
    p.Video_TargetType = info.TargetType;
    p.Video_NormType = info.NormType;
    ClearForDiscTarget(p);
    // The output name always ends in the extension the row gave it (a bare ".mpg" when
    // several sources share the profile), so its last dot starts the extension.
    const std::string_view outName = FileNamePart(p.Video_OutPutFileName);
    // min turns a missing dot (npos) into the whole length. Trace: "/out/clip.mpg" keeps "clip"
    // and becomes outputFolder joined with "clip_PAL.mpg"; the folder comes from outputFolder, not
    // from the old name.
    std::string name(outName.substr(0, std::min(outName.find_last_of('.'), outName.size())));
    name += "_PAL.mpg";
    p.Video_OutPutFileName = JoinFolder(outputFolder, name);
    break;
  }

  // Checked by the caller (CheckChosenExtras); what does not read is left out.
  const int64_t startMs = TimeTextToMs(c.CutStart).value_or(0);
  const std::optional<int64_t> endMs = TimeTextToMs(c.CutEnd);
  p.Video_TimeStart = startMs;
  p.StartTime_TimeLength =
      endMs && *endMs > startMs ? MsToTimeText(*endMs - startMs) : std::string("NoSelect");
  // A size target is for the pictures: a row without them, or a disc whose rates are
  // fixed, has none.
  p.Video_TargetSizeMB = 0;
  // Runs after the target loop, which may set Video_TargetType. An unreadable size becomes 0,
  // meaning none.
  if (!p.Video_DisableVideo && p.Video_TargetType.empty())
    p.Video_TargetSizeMB = TargetSizeFromText(c.TargetSize).value_or(0);
  // A copying row's loudness request is dropped here without a word; ConfigureProfile reports it
  // as an error instead.
  p.Video_Loudnorm = c.Loudnorm && LoudnessOffered(p);
}

bool LoudnessOffered(const TConversionProfile &p) {
  // Only encoding rows, whose handling text is empty, can change loudness.
  return p.Video_StreamHandling.empty();
}

std::optional<int64_t> TimeTextToMs(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;
  // Fields are read hours:minutes:seconds from the left, each folded in as wholeSeconds*60 plus
  // the field. Trace: "1:05" gives 65000 and "00:01:05.250" gives 65250. "90:00" gives 5400000,
  // because the first field has no 60 limit.
  int64_t wholeSeconds = 0;
  int64_t thousandths = 0;
  int fields = 0;
  while (true) {
    const size_t colon = text.find(':');
    const bool last = colon == std::string_view::npos;
    const std::string_view part = text.substr(0, colon);
    // An empty field (as in "1::05", or a leading or trailing colon) or a fourth field is refused.
    if (part.empty() || ++fields > 3) return std::nullopt;
    int64_t whole = 0;
    int decimals = 0;
    bool dot = false;
    for (char ch : part) {
      // A dot is allowed only in the last field, so "1.5:00" is refused. Digits past the third
      // decimal are read but dropped.
      if (ch == '.' && last && !dot) {
        dot = true;
      } else if (ch >= '0' && ch <= '9') {
        if (!dot) {
          whole = whole * 10 + (ch - '0');
          if (whole > 100'000'000) return std::nullopt;
        } else if (decimals < 3) {
          thousandths = thousandths * 10 + (ch - '0');
          ++decimals;
        }
      } else {
        return std::nullopt;
      }
    }
    // "5." is refused, unlike BitrateFromText, which takes "7.". Padding makes ".25" 250
    // thousandths and ".2" 200.
    if (dot && part.back() == '.') return std::nullopt;
    for (; dot && decimals < 3; ++decimals) thousandths *= 10;
    // Minutes and seconds after a first field count below 60.
    if (fields > 1 && whole >= 60) return std::nullopt;
    wholeSeconds = wholeSeconds * 60 + whole;
    if (last) break;
    text = text.substr(colon + 1);
  }
  return wholeSeconds * 1000 + thousandths;
}

std::string MsToTimeText(int64_t ms) {
  // Negative values print as zero. Trace: 65250 gives "00:01:05.250". Hours do not wrap, so
  // 90000000 gives "25:00:00.000".
  if (ms < 0) ms = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d.%.3d", static_cast<int>(ms / 3'600'000),
                static_cast<int>(ms / 60'000 % 60), static_cast<int>(ms / 1000 % 60),
                static_cast<int>(ms % 1000));
  return text;
}

std::string CheckChosenExtras(const TChosenOptions &c) {
  // Checks run in order: unreadable start, unreadable end, end not after start, then the size
  // target. A missing start counts as 0, so an end of "0" is refused. The first problem is
  // returned; empty means none.
  const std::optional<int64_t> start = TimeTextToMs(c.CutStart);
  const std::optional<int64_t> end = TimeTextToMs(c.CutEnd);
  if (!Trim(c.CutStart).empty() && !start)
    return "开始时间无法识别：" + c.CutStart + "（例如 1:05 或 00:01:05.250）";
  if (!Trim(c.CutEnd).empty() && !end)
    return "结束时间无法识别：" + c.CutEnd + "（例如 2:30 或 00:02:30.000）";
  if (end && *end <= start.value_or(0)) return "结束时间必须晚于开始时间。";
  if (!Trim(c.TargetSize).empty() && !TargetSizeFromText(c.TargetSize))
    return "压缩到指定大小无法识别：" + c.TargetSize + "（以 MB 为单位的正数，例如 25 或 9.5）";
  return {};
}

std::optional<double> TargetSizeFromText(std::string_view text) {
  text = Trim(text);
  // A suffix is removed only when the text is longer than it, so "MB" alone stays and then fails
  // the number check; "mB" is not among the suffixes.
  for (std::string_view unit : {"MB", "mb", "M", "m"})
    if (text.size() > unit.size() && text.substr(text.size() - unit.size()) == unit) {
      text = Trim(text.substr(0, text.size() - unit.size()));
      break;
    }
  if (text.empty() || text.size() > 12) return std::nullopt;
  const std::string digits(text);
  char *end = nullptr;
  const double mb = std::strtod(digits.c_str(), &end);
  // strtod must consume the whole text and give a value above 0 and at most 1e6. The digit-and-dot
  // check then refuses what strtod alone takes, such as "+5", exponents like "1e3", or hexadecimal
  // forms.
  if (end != digits.c_str() + digits.size() || !(mb > 0) || mb > 1e6) return std::nullopt;
  if (digits.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  return mb;
}

TConfigureResult ConfigureProfile(TConversionProfile &profile, std::string_view outputFolder,
                                  const TChosenOptions &overrides) {
  // Each call starts with fresh selectors, so no choice from an earlier call carries over. The
  // profile itself is changed in place.
  TOptionSelectors s;
  ClearOptionSelectors(s, profile);
  // An unknown id returns after ClearOptionSelectors and EnableVideoOptions have already changed
  // the profile.
  if (!ApplyPresetRow(s, profile, outputFolder)) return {TConfigureError::UnknownPreset, {}, {}};
  // The targets and labels arrays are parallel: index i pairs a selector and its override with the
  // label named in the error.
  const std::pair<TSelectorState *, const std::string *> targets[] = {
      {&s.Resolution, &overrides.Resolution},     {&s.VideoBitrate, &overrides.VideoBitrate},
      {&s.FrameRate, &overrides.FrameRate},       {&s.Aspect, &overrides.Aspect},
      {&s.AudioBitrate, &overrides.AudioBitrate}, {&s.SampleRate, &overrides.SampleRate},
      {&s.Channels, &overrides.Channels}};
  const char *const labels[] = {"视频分辨率：", "视频比特率：", "视频帧率：", "视频缩放比：",
                                "音频比特率：", "音频采样率：", "声道设置："};
  for (size_t i = 0; i < std::size(targets); ++i) {
    const auto &[selector, text] = targets[i];
    // An empty override keeps the row's preselected item. The first text the row does not offer
    // stops the call with its label and text, and later overrides are not applied.
    if (!text->empty() && !selector->Select(*text))
      return {TConfigureError::ItemNotOffered, labels[i], *text};
  }
  if (std::string why = CheckChosenExtras(overrides); !why.empty())
    return {TConfigureError::InvalidExtra, {}, why};
  // Checked here so that a copying row's loudness request becomes an error instead of being
  // dropped by ConfirmOptions.
  if (overrides.Loudnorm && !LoudnessOffered(profile))
    return {TConfigureError::InvalidExtra, {}, kLoudnessNotOffered};
  // The selectors now hold the row's items with the overrides applied. The extras are not
  // selectors, so they are copied from the overrides before confirming.
  TChosenOptions chosen = ChosenOptions(s);
  chosen.CutStart = overrides.CutStart;
  chosen.CutEnd = overrides.CutEnd;
  chosen.Loudnorm = overrides.Loudnorm;
  chosen.TargetSize = overrides.TargetSize;
  ConfirmOptions(profile, chosen, outputFolder);
  return {};
}
