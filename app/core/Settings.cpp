/*
 * Reads and writes the application's settings in an INI file through TIniFile and checks each
 * stored value before using it. The start-up readers for the output folder, skin, snapshot picture
 * type and snapshot folder fall back to a built-in default when the file is absent or the value
 * fails its check, and they write that default back. The add-folder and last-preset readers
 * instead return an empty string or zero and leave the file as it is. Stored folders must pass
 * UsableFolder, and a folder that passes but is not on disk is created with ForceDirectories.
 */
#include "Settings.h"

#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <system_error>

namespace {

// A stored folder is used only if it is an absolute path of printable UTF-8; a damaged
// file can hold anything, and a path made of control bytes is no folder to write into.
bool UsableFolder(const std::string &AValue) {
  // Empty, relative and overlong values (4096 bytes or more) are refused before any byte is
  // scanned.
  if (AValue.empty() || AValue.size() >= 4096 || AValue.front() != '/') return false;
  std::size_t i = 0;
  while (i < AValue.size()) {
    unsigned char c = static_cast<unsigned char>(AValue[i]);
    std::size_t extra = 0;
    // ASCII control bytes and DEL are refused as lead bytes; as continuation bytes they fail the
    // 10xxxxxx test below.
    if (c < 0x20 || c == 0x7F) return false;
    // The lead byte sets how many continuation bytes follow; 0x80 to 0xC1 and 0xF5 and above are
    // never valid leads, so they fall to the final else.
    if (c < 0x80)
      extra = 0;
    else if (c >= 0xC2 && c <= 0xDF)
      extra = 1;
    else if (c >= 0xE0 && c <= 0xEF)
      extra = 2;
    else if (c >= 0xF0 && c <= 0xF4)
      extra = 3;
    else
      return false;
    // A sequence cut short by the end of the string fails: for '/' followed by the lead byte 0xC3,
    // i = 1 and extra = 1, and 1 + 1 >= 2.
    if (i + extra >= AValue.size() && extra > 0) return false;
    for (std::size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(AValue[i + k]) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

bool KnownPicture(const std::string &AType) {
  return AType == "BMP" || AType == "JPG" || AType == "GIF" || AType == "PNG";
}

}  // namespace

void ForceDirectories(const std::string &AFolder) {
  if (AFolder.empty()) return;
  std::error_code ec;
  // The error_code overload keeps a failure from throwing, and the result is dropped, so a caller
  // cannot assume the folder exists afterwards.
  std::filesystem::create_directories(std::filesystem::u8path(AFolder), ec);
}

bool DirectoryExists(const std::string &AFolder) {
  struct stat st {};
  // stat follows symbolic links, so a link to a directory counts as a directory.
  return !AFolder.empty() && ::stat(AFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ReadOutputFolder(TIniFile &AIni, const std::string &ADefaultFolder) {
  if (AIni.Exists()) {
    // With kIniError as the default, a missing key fails UsableFolder because it does not start
    // with '/'.
    std::string value = AIni.ReadString("OutPath", "OutPath", kIniError);
    if (UsableFolder(value)) {
      // The stored folder is returned even when creating it failed.
      if (!DirectoryExists(value)) ForceDirectories(value);
      return value;
    }
  }
  if (!DirectoryExists(ADefaultFolder)) ForceDirectories(ADefaultFolder);
  // Writing the default back lets the next start find a value that passes.
  AIni.WriteString("OutPath", "OutPath", ADefaultFolder);
  return ADefaultFolder;
}

bool WriteOutputFolder(TIniFile &AIni, const std::string &AFolder) {
  // Only a folder already on disk is stored, and the INI write's own result becomes the return
  // value.
  if (!DirectoryExists(AFolder)) return false;
  return AIni.WriteString("OutPath", "OutPath", AFolder);
}

int ReadSkinIndex(TIniFile &AIni) {
  if (AIni.Exists()) {
    std::string value = AIni.ReadString("Skin", "SetSkin", kIniError);
    // Decimal digits only, at most two of them: anything else is no skin of ours.
    if (!value.empty() && value.size() <= 2 &&
        value.find_first_not_of("0123456789") == std::string::npos) {
      // stoi cannot throw here because the text has at most two digits (0..99); '07' gives 7,
      // which is not below kSkinCount (6), so it falls to skin 0.
      int index = std::stoi(value);
      if (index < kSkinCount) return index;
    }
  }
  AIni.WriteString("Skin", "SetSkin", "0");
  return 0;
}

void WriteSkinIndex(TIniFile &AIni, int AIndex) {
  // No range check here: ReadSkinIndex checks the index again on the next start.
  AIni.WriteString("Skin", "SetSkin", std::to_string(AIndex));
}

std::string ReadSnapshotPicture(TIniFile &AIni) {
  if (AIni.Exists()) {
    std::string value = AIni.ReadString("SnapShot", "Picture", kIniError);
    // The match is case-sensitive, so 'png' is refused and reset to 'BMP'.
    if (KnownPicture(value)) return value;
  }
  AIni.WriteString("SnapShot", "Picture", "BMP");
  return "BMP";
}

void WriteSnapshotPicture(TIniFile &AIni, const std::string &AType) {
  AIni.WriteString("SnapShot", "Picture", AType);
}

std::string ReadSnapshotDir(TIniFile &AIni, const std::string &ADefaultFolder) {
  if (AIni.Exists()) {
    std::string value = AIni.ReadString("SnapShot", "Dir", kIniError);
    if (UsableFolder(value)) {
      if (!DirectoryExists(value)) ForceDirectories(value);
      return value;
    }
  }
  if (!DirectoryExists(ADefaultFolder)) ForceDirectories(ADefaultFolder);
  AIni.WriteString("SnapShot", "Dir", ADefaultFolder);
  return ADefaultFolder;
}

void WriteSnapshotDir(TIniFile &AIni, const std::string &AFolder) {
  AIni.WriteString("SnapShot", "Dir", AFolder);
}

std::string ReadAddFolder(const TIniFile &AIni) {
  std::string value = AIni.ReadString("AddPath", "Folder", kIniError);
  // kIniError, an empty value or a folder that is gone all give an empty string; the stored value
  // is not touched.
  if (value == kIniError || value.empty() || !DirectoryExists(value)) return {};
  return value;
}

void WriteAddFolder(TIniFile &AIni, const std::string &AFolder) {
  // Comparing with ReadAddFolder skips rewriting an unchanged value; a stored folder that no
  // longer exists reads as empty, so a new folder always replaces it.
  if (!AFolder.empty() && AFolder != ReadAddFolder(AIni))
    AIni.WriteString("AddPath", "Folder", AFolder);
}

int ReadLastPreset(const TIniFile &AIni) {
  const std::string value = AIni.ReadString("Format", "Preset", kIniError);
  int id = 0;
  // from_chars takes no leading spaces or plus sign, and the end check refuses trailing text, so
  // '12abc' and 'Error' both give 0.
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), id);
  return ec == std::errc() && end == value.data() + value.size() && id > 0 ? id : 0;
}

void WriteLastPreset(TIniFile &AIni, int APresetId) {
  // Zero and negative ids are never stored, and an id equal to the stored one is not rewritten.
  if (APresetId > 0 && APresetId != ReadLastPreset(AIni))
    AIni.WriteString("Format", "Preset", std::to_string(APresetId));
}

bool FolderRefusedOnSystem(const std::string &ASystemName, const std::string &AFolder) {
  // Both names are compared exactly and case-sensitively; any other system name never refuses.
  return (ASystemName == "Windows vista" || ASystemName == "Windows 7") &&
         AFolder.find("Documents and Settings") != std::string::npos;
}
