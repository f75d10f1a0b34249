// The encoders a conversion really uses for the names the catalogue gives. Some rows name
// an encoder this generation of the libraries no longer has (libfaac); its successor is
// used where the container carries it, and elsewhere the nearest codec the container
// does carry. The window's records, the options dialog and the command-line listing all
// ask here, so what is shown is what is written.
#pragma once

#include <string>

// The audio encoder used for AEncoder in a file AFileName, written in the container
// AFormat (empty: the one its name implies). AEncoder itself when the libraries have it,
// when nothing stands in for it, or when the libraries are not loaded.
[[nodiscard]] std::string AudioEncoderInUse(const std::string &AEncoder, const std::string &AFormat,
                                            const std::string &AFileName);

// The video encoder the container of AFileName (or AFormat) chooses by itself when a row
// names none; empty when unknown or the libraries are not loaded.
[[nodiscard]] std::string ContainerVideoEncoder(const std::string &AFormat,
                                                const std::string &AFileName);

// The name people know a codec by ("H.264", "AAC", "MP3") for an encoder or codec name
// of the libraries ("libx264", "aac", "libmp3lame"); the name itself when unknown.
[[nodiscard]] std::string EncoderDisplayName(const std::string &AEncoder);

// What the options dialog's encoder line and the row's tip say for a stream that is
// copied as it is (it already is what the preset writes).
inline constexpr const char *kStreamCopyText = "直接复制（不重新编码）";
