// The encoders' own settings behind the modern rows: constant quality in each encoder's
// scale for the quality items ("高画质", "标准画质", "较小文件"), its speed, and how it
// is told a profile. Rows name an encoder; the dialog only shows quality words, so an
// encoder added here (a hardware H.264 or HEVC encoder, say) fits every row and dialog
// as they are.
#pragma once

#include <string>

// The engine option lines (name=value, one a line) for AEncoder at the quality item
// AQuality, with its speed setting; empty for an encoder without an entry or an item
// that is not a quality word (then the bit rate decides).
[[nodiscard]] std::string QualityOptionLines(const std::string &AEncoder,
                                             const std::string &AQuality);

// The speed setting alone, for a row whose bit rate was chosen.
[[nodiscard]] std::string SpeedOptionLines(const std::string &AEncoder);

// The line that sets AProfile ("high", "main") on AEncoder; empty when it takes none.
[[nodiscard]] std::string ProfileOptionLine(const std::string &AEncoder,
                                            const std::string &AProfile);

// True for an encoder with an entry: its own defaults are used, not an engine preset.
[[nodiscard]] bool HasEncoderSettings(const std::string &AEncoder);

// The quality index (0 best … 2 smallest) of a quality item; -1 for other texts.
[[nodiscard]] int QualityIndex(const std::string &AText);
