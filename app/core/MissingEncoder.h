// Encoders a build of the media libraries may lack. Debian ships the libraries in two
// flavours under the same file names; the plain one leaves out the encoders of
// libraries with patent or licence strings attached (AMR among them), which only the
// "extra" flavour brings. A row that needs such an encoder is refused with a sentence
// that names the encoder and the package to install, never with the bare engine text.
#pragma once

#include <string>

// The Debian package that brings AEncoder when the plain libraries lack it
// ("libopencore_amrnb" -> "libavcodec-extra59"); empty when no package is known.
[[nodiscard]] std::string PackageForEncoder(const std::string &AEncoder);

// The Chinese sentence for an encoder the loaded libraries lack, naming it and, when
// known, the package that brings it.
[[nodiscard]] std::string MissingEncoderText(const std::string &AEncoder);

// The encoder named by the engine's lookup failure ("Unknown encoder 'x'") when the
// loaded libraries really lack it; empty for any other text.
[[nodiscard]] std::string MissingEncoderOf(const std::string &AEngineText);

// AEngineText, or MissingEncoderText when it is the lookup failure of a missing encoder:
// what a user is shown when a task cannot be set up.
[[nodiscard]] std::string WithMissingEncoderText(const std::string &AEngineText);
