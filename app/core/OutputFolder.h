// Checks of the output folder before any work: can it take new files, and is there room
// for what the batch will write.
#pragma once

#include <cstdint>
#include <string>

// Empty when new files can be made in AFolder; otherwise "<folder>: <system error text>".
[[nodiscard]] std::string FolderWriteProblem(const std::string &AFolder);
// AFolder when it is a folder, else the nearest folder above it that exists; empty when
// none does (or AFolder is empty). Where a folder chooser for AFolder starts.
[[nodiscard]] std::string NearestExistingFolder(const std::string &AFolder);
// Makes AFolder (and its parents) when missing, then as FolderWriteProblem.
[[nodiscard]] std::string PrepareOutputFolder(const std::string &AFolder);

// Bytes an output of ADuration (µs) will roughly take at the given bit rates (bit/s; a
// negative rate stands for the encoder's default, guessed generously; 0 for a stream that
// is not written). -1 when the duration is unknown.
[[nodiscard]] int64_t EstimatedOutputBytes(int64_t ADuration, int64_t AVideoBitrate,
                                           int64_t AAudioBitrate);
// Bytes an ordinary user can still write into AFolder; -1 when unknown.
[[nodiscard]] int64_t FreeBytes(const std::string &AFolder);
// "1.5 GB", "300 MB".
[[nodiscard]] std::string ByteSizeText(int64_t ABytes);
