/*
 * Turns the media engine's "Unknown encoder 'x'" failure into a sentence for the user.
 * MissingEncoderOf pulls the quoted name out of the engine text and asks the loaded codec library
 * whether it really lacks that encoder. WithMissingEncoderText then returns either the engine text
 * unchanged or MissingEncoderText. For the encoders listed in the table, that sentence also names
 * the package to install.
 */
#include "MissingEncoder.h"

#include <array>
#include <utility>

#include "FFmpegLoader/FFmpegLoader.h"

namespace {

// Encoders of the extra flavour that the plain one leaves out.
constexpr std::array<std::pair<const char *, const char *>, 3> kExtraEncoders{{
    {"libopencore_amrnb", "libavcodec-extra59"},
    {"libopencore_amrwb", "libavcodec-extra59"},
    {"libvo_amrwbenc", "libavcodec-extra59"},
}};

}  // namespace

std::string PackageForEncoder(const std::string &AEncoder) {
  // The table is searched in order by exact, case-sensitive comparison; a name not in it gives an
  // empty package, and the sentence then leaves out the install hint.
  for (const auto &[encoder, package] : kExtraEncoders)
    if (AEncoder == encoder) return package;
  return "";
}

std::string MissingEncoderText(const std::string &AEncoder) {
  const std::string package = PackageForEncoder(AEncoder);
  std::string text = "已安装的 FFmpeg 库缺少编码器 " + AEncoder + "，无法转换为此格式。";
  if (!package.empty())
    text += "请安装软件包 " + package + "（例如：sudo apt install libavcodec-extra）后重试。";
  return text;
}

std::string MissingEncoderOf(const std::string &AEngineText) {
  static const std::string kPrefix = "Unknown encoder '";
  const std::size_t at = AEngineText.find(kPrefix);
  if (at == std::string::npos) return "";
  const std::size_t begin = at + kPrefix.size();
  const std::size_t end = AEngineText.find('\'', begin);
  // A missing closing quote or an empty name ("Unknown encoder ''") yields no encoder, so the
  // engine text is shown as it is.
  if (end == std::string::npos || end == begin) return "";
  const std::string name = AEngineText.substr(begin, end - begin);
  // When the lookup function was not loaded, the name is still reported as missing; only a library
  // that finds the encoder lets the engine text pass through.
  if (ff::codec.avcodec_find_encoder_by_name != nullptr &&
      ff::codec.avcodec_find_encoder_by_name(name.c_str()) != nullptr)
    return "";
  return name;
}

std::string WithMissingEncoderText(const std::string &AEngineText) {
  const std::string encoder = MissingEncoderOf(AEngineText);
  return encoder.empty() ? AEngineText : MissingEncoderText(encoder);
}
