/*
 * Builds the input and output option records for a new row from the conversion profile, and adapts
 * that profile for sources whose streams are copied or whose sound is extracted. Both builders
 * start from the records' init functions and overwrite only the fields the profile sets, so an
 * empty profile field keeps the init value. BuildOutputOptions chooses between an encoder preset
 * and the encoder's own option lines, picks the audio encoder actually used, and sets the length
 * and size limits. ProfileForSource returns a changed copy of the profile, built from
 * DecideStreamCopy's result: codecs, subtitles, quality, bit rate and file extension.
 */
#include "TaskRecords.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>

#include "EncoderInUse.h"
#include "EncoderSettings.h"
#include "OptionRules.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "FFmpegQueue/SizeTarget.h"
#include "OutputNaming.h"

namespace {

// True when an output that names no video codec gets H.264 from libx264: the codec its
// container chooses by itself. libx264 refuses the engine's generic defaults, so such an
// output needs the x264 preset as much as one that names libx264.
bool ContainerDefaultIsX264(const TOutputOptions &AOutput) {
  // Without the loaded functions the answer is no, and no preset is added.
  if (ff::format.av_guess_format == nullptr || ff::codec.avcodec_find_encoder == nullptr)
    return false;
  const char *format = AOutput.FileFormat.empty() ? nullptr : AOutput.FileFormat.c_str();
  const AVOutputFormat *of = ff::format.av_guess_format(format, AOutput.FileName.c_str(), nullptr);
  if (of == nullptr) return false;
  // This is the container's own video codec for this file name; only H.264 goes on to the encoder
  // check.
  const AVCodecID id =
      ff::format.av_guess_codec(of, nullptr, AOutput.FileName.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
  if (id != AV_CODEC_ID_H264) return false;
  const AVCodec *encoder = ff::codec.avcodec_find_encoder(id);
  // H.264 can come from another encoder; only libx264 needs the preset.
  return encoder != nullptr && std::string(encoder->name) == "libx264";
}

int32_t ToInt(const std::string &AText) {
  // Only leading digits are read, so text with no number at all, such as 'AUTO', gives 0.
  return static_cast<int32_t>(std::strtol(AText.c_str(), nullptr, 10));
}

}  // namespace

TInputOptions BuildInputOptions(const std::string &ASource, const TConversionProfile &AProfile) {
  TInputOptions options;
  InitInputOptions(options);
  options.FileName = ASource;
  // Compared without letter case, so '.DAT' is read as MPEG too.
  if (::strcasecmp(ExtractFileExt(ASource).c_str(), ".dat") == 0) options.FileFormat = "mpeg";
  // A profile never confirmed holds -1: no offset rather than a seek before the start.
  if (AProfile.Video_TimeStart >= 0) options.TimeStart = AProfile.Video_TimeStart * 1000;
  return options;
}

TOutputOptions BuildOutputOptions(const std::string &AOutputName,
                                  const TConversionProfile &AProfile, TAddKind AKind) {
  const TConversionProfile &p = AProfile;
  TOutputOptions o;
  InitOutputOptions(o);
  o.FileName = AOutputName;
  // Text that is not a number gives 0 channels.
  if (!p.Video_AudioChannels.empty()) o.AudioChannels = ToInt(p.Video_AudioChannels);
  // 'AUTO' keeps the init sample rate.
  if (!p.Video_AudioSampleRate.empty() && p.Video_AudioSampleRate != "AUTO")
    o.AudioSampleRate = ToInt(p.Video_AudioSampleRate);
  if (!p.Video_FrameSize.empty()) o.FrameSize = p.Video_FrameSize;
  if (!p.Video_FrameRate.empty()) o.FrameRate = p.Video_FrameRate;
  // An unknown non-empty target becomes ttIgnore, while an empty one keeps the init value.
  if (!p.Video_TargetType.empty()) {
    if (p.Video_TargetType == "vcd")
      o.TargetType = ttVCD;
    else if (p.Video_TargetType == "svcd")
      o.TargetType = ttSVCD;
    else if (p.Video_TargetType == "dvd")
      o.TargetType = ttDVD;
    else
      o.TargetType = ttIgnore;
  }
  // Any norm other than exactly 'PAL' or 'NTSC', an empty one included, gives ntAuto.
  if (p.Video_NormType == "PAL")
    o.NormType = ntPAL;
  else if (p.Video_NormType == "NTSC")
    o.NormType = ntNTSC;
  else
    o.NormType = ntAuto;
  // Only single-file adds set TimeStart to 0 here; group adds keep the init value.
  if (AKind == TAddKind::OneFile) o.TimeStart = 0;
  // '256' keeps the init volume, and any other text is parsed, so '512' gives 512.
  if (p.Video_AudioVolume != "256") o.AudioVolume = ToInt(p.Video_AudioVolume);
  o.DisableVideo = p.Video_DisableVideo;
  if (!p.Video_FrameAspectRatio.empty()) o.FrameAspectRatio = p.Video_FrameAspectRatio;
  if (p.Video_VideoBitrate != kNoBitrate) o.VideoBitrate = p.Video_VideoBitrate;
  // kNoBitrate and -2000 both keep the init audio bit rate.
  if (p.Video_AudioBitrate != kNoBitrate && p.Video_AudioBitrate != -2000)
    o.AudioBitrate = p.Video_AudioBitrate;
  if (!p.Video_FileFormat.empty()) o.FileFormat = p.Video_FileFormat;
  if (!p.Video_VideoFilters.empty()) o.VideoFilters = p.Video_VideoFilters;
  if (!p.Video_VideoTag.empty()) o.VideoTag = p.Video_VideoTag;
  if (!p.Video_VideoCodec.empty()) {
    o.VideoCodec = p.Video_VideoCodec;
    // The preset is set here, before the own-settings branch below clears it.
    if (p.Video_VideoCodec == "libx264") o.VideoPreset = "libx264-default";
    if (p.Video_VideoCodec == "mpeg4") {
      const bool avi = p.Video_FileExt == ".avi";
      // An mpeg4 tag survives only as 'DX50' or 'XVID' in an .avi output; in every other case the
      // tag copied above is dropped.
      if (avi && (p.Video_VideoTag == "DX50" || p.Video_VideoTag == "XVID"))
        o.VideoTag = p.Video_VideoTag;
      else
        o.VideoTag.clear();
    }
  }
  if (!p.Video_AudioCodec.empty() && p.Video_AudioCodec != "AUTO")
    o.AudioCodec = AudioEncoderInUse(p.Video_AudioCodec, o.FileFormat, AOutputName);
  if (p.Video_OwnEncoderSettings) {
    // The encoder's own defaults and the settings of its table, not an engine preset.
    o.VideoPreset.clear();
    std::string lines;
    // Disabled or copied video gets no encoder lines; the faststart line below can still be added.
    if (!o.DisableVideo && o.VideoCodec != "copy") {
      // A size target sets the bit rate: the encoder's constant quality would override it.
      if (p.Video_TargetSizeMB <= 0) lines = QualityOptionLines(o.VideoCodec, p.Video_Quality);
      // Speed lines are used when no quality lines were produced, and the profile line is appended
      // in either case.
      if (lines.empty()) lines = SpeedOptionLines(o.VideoCodec);
      lines += ProfileOptionLine(o.VideoCodec, p.Video_Profile);
    }
    // movflags=+faststart moves the MP4 index to the front of the file; it is added even when
    // video is off.
    if (p.Video_FastStart) lines += "movflags=+faststart\n";
    // The lines are appended, so any ExtOptions already set by InitOutputOptions are kept.
    o.ExtOptions += lines;
  } else if (o.VideoCodec.empty() && !o.DisableVideo && o.VideoPreset.empty() &&
             ContainerDefaultIsX264(o)) {
    // Without own settings, video left to the container's default still gets the x264 preset when
    // that default is libx264.
    o.VideoPreset = "libx264-default";
  }
  if (p.Video_DisableSubtitle) o.DisableSubtitle = true;
  if (p.Video_Loudnorm && !o.DisableAudio) o.LoudnessNormalize = true;
  if (!p.StartTime_TimeLength.empty() && p.StartTime_TimeLength != "NoSelect")
    if (const std::optional<int64_t> ms = TimeTextToMs(p.StartTime_TimeLength); ms && *ms > 0)
      o.TimeLength = *ms * 1000;
  if (p.Video_TargetSizeMB > 0 && !o.DisableVideo)
    o.TargetSize = std::llround(p.Video_TargetSizeMB * kSizeTargetMegabyte);
  return o;
}

TConversionProfile ProfileForSource(const TConversionProfile &AProfile,
                                    const TSourceCodecs &ASource, std::string *ANote) {
  TConversionProfile p = AProfile;
  // Any value other than 'copy' or 'extract' means Encode, and the profile comes back unchanged.
  const TStreamHandling handling = p.Video_StreamHandling == "copy" ? TStreamHandling::CopyStreams
                                   : p.Video_StreamHandling == "extract"
                                       ? TStreamHandling::ExtractAudio
                                       : TStreamHandling::Encode;
  if (handling == TStreamHandling::Encode) return p;
  const TCopyDecision d = DecideStreamCopy(handling, p.Video_FileExt, ASource);
  // ANote may be null, in which case the note is not returned.
  if (ANote) *ANote = d.Note;
  p.Video_VideoCodec = d.VideoCodec;
  p.Video_AudioCodec = d.AudioCodec;
  // Extracting the sound always drops subtitles, whatever the decision says.
  p.Video_DisableSubtitle = d.DropSubtitles || handling == TStreamHandling::ExtractAudio;
  // An empty video codec in the decision means the output has no video stream.
  if (d.VideoCodec.empty()) p.Video_DisableVideo = true;
  // What is encoded gets the everyday settings: H.264 at standard quality, AAC at a
  // rate that keeps music clean.
  if (!d.VideoCodec.empty() && d.VideoCodec != "copy") p.Video_Quality = kQualityItems[1];
  // Extracted sound gets 192000 bit/s, and sound kept beside video gets 128000.
  if (!d.AudioCodec.empty() && d.AudioCodec != "copy")
    p.Video_AudioBitrate = handling == TStreamHandling::ExtractAudio ? 192000 : 128000;
  // A size target needs the pictures encoded: a copied film cannot be made smaller.
  if (p.Video_TargetSizeMB > 0 && d.VideoCodec == "copy") {
    // Replacing the codec here means BuildOutputOptions sees 'libx264' and adds its preset.
    p.Video_VideoCodec = "libx264";
    p.Video_Quality = kQualityItems[1];
  }
  // The output name is changed only when the decision picked a different extension.
  if (d.Ext != p.Video_FileExt) {
    std::string &name = p.Video_OutPutFileName;
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    // A dot counts only after the last slash, so '/a.b/name' keeps its whole name before the new
    // extension, while '/a/x.mp4' is cut to '/a/x'.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
    name += d.Ext;
    p.Video_FileExt = d.Ext;
  }
  return p;
}
