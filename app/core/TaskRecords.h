// The option records of a new row, built from the current conversion profile: one input
// record for the source and one output record for the output file.
#pragma once

#include <string>

#include "ConversionProfile.h"
#include "FFmpegQueue/OptionRecords.h"
#include "CopyDecision.h"

// The input record of ASource: ".dat" files (any letter case) are read as "mpeg"; the
// profile's start offset (ms) becomes the record's (µs).
[[nodiscard]] TInputOptions BuildInputOptions(const std::string &ASource,
                                              const TConversionProfile &AProfile);

// How the sources were added: one file, or a group (several files, a folder).
enum class TAddKind { OneFile, Group };

// The output record for AOutputName from the profile. An "mpeg4" output keeps the
// four-character codes "XVID" and "DX50" only in an AVI file; "libx264" gets the
// encoder preset "libx264-default"; the audio encoder is the one really used
// (AudioEncoderInUse).
[[nodiscard]] TOutputOptions BuildOutputOptions(const std::string &AOutputName,
                                                const TConversionProfile &AProfile, TAddKind AKind);

// The profile for one source of a row that copies streams ("copy") or takes the sound
// out ("extract"): which streams are copied and which encoded, and the output's
// extension, which for the sound follows its codec (the output name's extension is
// replaced). Other profiles come back as they are. ANote receives what is not copied.
[[nodiscard]] TConversionProfile ProfileForSource(const TConversionProfile &AProfile,
                                                  const TSourceCodecs &ASource,
                                                  std::string *ANote = nullptr);
