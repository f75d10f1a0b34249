#include <gtest/gtest.h>

#include "FFmpegLoader/FFmpegLoader.h"
#include "MissingEncoder.h"

namespace {

// Engine texts become the Chinese sentence only for an encoder the loaded libraries lack;
// the package is named only where one brings the encoder.
TEST(MissingEncoder, OnlyLackingEncodersAreExplained) {
  ASSERT_TRUE(FFLoader().Load(kQueueLibraries)) << FFLoader().LastErrMsg();
  TFFmpegLoader::HideEncoders({"libopencore_amrnb"});
  struct TCase {
    std::string Text, Encoder, Package;
  };
  const TCase cases[] = {
      {"Unknown encoder 'libopencore_amrnb'", "libopencore_amrnb", "libavcodec-extra59"},
      {"Unknown encoder 'libfaac'", "libfaac", ""},
      {"Unknown encoder 'mpeg4'", "", ""},  // present: not a missing encoder
      {"Unknown decoder 'libopencore_amrnb'", "", ""},
      {"Error while opening encoder for output stream #0.1 (audio)", "", ""},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(MissingEncoderOf(c.Text), c.Encoder);
    const std::string shown = WithMissingEncoderText(c.Text);
    if (c.Encoder.empty()) {
      EXPECT_EQ(shown, c.Text);
      continue;
    }
    EXPECT_NE(shown.find("缺少编码器 " + c.Encoder), std::string::npos) << shown;
    EXPECT_EQ(shown.find("请安装软件包") != std::string::npos, !c.Package.empty()) << shown;
    if (!c.Package.empty()) {
      EXPECT_NE(shown.find(c.Package), std::string::npos) << shown;
    }
  }
  TFFmpegLoader::HideEncoders({});
  EXPECT_NE(ff::codec.avcodec_find_encoder_by_name("mpeg4"), nullptr);
}

}  // namespace
