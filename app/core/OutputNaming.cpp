/*
 * Provides path helpers and the rules for output file names. A source's name, placed in the output
 * folder with the profile's extension, becomes the output name. Decide keeps that name unless it
 * exists and may not be overwritten, or another row of the batch already reserved it. In those
 * cases NumberedName adds "(New_n)". AProtected holds the batch's reserved names, which may not
 * exist yet, so they are matched both by file identity and by normalized text.
 */
#include "OutputNaming.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

std::string ExtractFileName(const std::string &APath) {
  const std::size_t slash = APath.find_last_of('/');
  return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

std::string ExtractFileDir(const std::string &APath) {
  const std::size_t slash = APath.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : APath.substr(0, slash);
}

std::string ExtractFileExt(const std::string &APath) {
  const std::size_t slash = APath.find_last_of('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  // The dot must lie in the last path component: "a.b/c" has no extension, while ".bashrc" is
  // taken whole as its extension.
  const std::size_t dot = APath.find_last_of('.');
  if (dot == std::string::npos || dot < start) return {};
  return APath.substr(dot);
}

// Cuts off as many characters as the extension has, so a name that is only an extension strips to
// empty.
std::string StripFileExt(const std::string &APath) {
  return APath.substr(0, APath.size() - ExtractFileExt(APath).size());
}

std::string FormatColumnText(const std::string &APath) {
  std::string ext = ExtractFileExt(APath);
  if (!ext.empty()) ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return ext;
}

std::string JoinPath(const std::string &AFolder, const std::string &AName) {
  // With no folder, the bare name stays relative to the working directory.
  if (AFolder.empty()) return AName;
  if (AFolder.back() == '/') return AFolder + AName;
  return AFolder + "/" + AName;
}

bool PathExists(const std::string &APath) {
  struct stat sb {};
  // lstat does not follow links, so a dangling symbolic link still counts as taken and its name is
  // not reused.
  return !APath.empty() && ::lstat(APath.c_str(), &sb) == 0;
}

bool SameFile(const std::string &A, const std::string &B) {
  struct stat a {
  }, b{};
  if (A.empty() || B.empty()) return false;
  // Same device and inode means one file, even under another spelling, a link or a hard link; a
  // path that cannot be stat'ed never matches.
  if (::stat(A.c_str(), &a) != 0 || ::stat(B.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

// The same name written differently ("a/./b", "a//b"): a name reserved by this batch
// has no file yet, so only its text can be compared.
std::string NormalName(const std::string &AName) {
  std::error_code ec;
  // Making the name absolute lets "clip.mp4" and "/cwd/clip.mp4" compare equal; lexical
  // normalizing does not resolve links, which SameFile covers for files that exist.
  std::filesystem::path p = std::filesystem::absolute(AName, ec);
  if (ec) p = AName;
  return p.lexically_normal().string();
}

bool IsProtected(const std::string &AName, const std::vector<std::string> &AProtected) {
  const std::string normal = NormalName(AName);
  return std::any_of(AProtected.begin(), AProtected.end(), [&](const std::string &p) {
    return SameFile(AName, p) || NormalName(p) == normal;
  });
}

}  // namespace

std::string NumberedName(const std::string &ABase, const std::string &AExt,
                         const std::vector<std::string> &AProtected) {
  // Counting starts at 1 and stops at the first free name: "clip" with ".mp4" tries
  // "clip(New_1).mp4", then "clip(New_2).mp4", and so on.
  for (long n = 1;; ++n) {
    std::string name = ABase + "(New_" + std::to_string(n) + ")" + AExt;
    if (!PathExists(name) && !IsProtected(name, AProtected)) return name;
  }
}

namespace {

// The rule shared by add and start: ABase + AExt unless it exists (or this batch has
// it already) and may not be replaced.
std::string Decide(const std::string &ABase, const std::string &AExt, TExistingFileChoice AChoice,
                   const std::vector<std::string> &AProtected) {
  const std::string name = ABase + AExt;
  // The batch check comes first, so even Overwrite cannot let two rows write to one file.
  if (IsProtected(name, AProtected)) return NumberedName(ABase, AExt, AProtected);
  if (!PathExists(name) || AChoice == TExistingFileChoice::Overwrite) return name;
  return NumberedName(ABase, AExt, AProtected);
}

}  // namespace

std::string DecideOutputName(const std::string &AName, TExistingFileChoice AChoice,
                             const std::vector<std::string> &AProtected) {
  return Decide(StripFileExt(AName), ExtractFileExt(AName), AChoice, AProtected);
}

std::string GroupOutputName(const std::string &AOutputFolder, const std::string &ASource,
                            const std::string &AProfileOutputName) {
  // Folder "/out", source "/in/clip.avi" and profile name "x.mp4" give "/out/clip.mp4".
  return JoinPath(AOutputFolder, StripFileExt(ExtractFileName(ASource))) +
         ExtractFileExt(AProfileOutputName);
}

std::string RebuildOutputName(const std::string &AOutputFolder, const std::string &ASlotOutputName,
                              TExistingFileChoice AChoice,
                              const std::vector<std::string> &AProtected) {
  const std::string file = ExtractFileName(ASlotOutputName);
  const std::string ext = ExtractFileExt(file);
  // Only the file name is searched: a folder may carry "(New_" in its own name.
  std::string base = file.substr(0, file.size() - ext.size());
  // The first "(New_" marks a number added earlier: "clip(New_3).mp4" goes back to base "clip", so
  // a number is chosen afresh instead of giving "clip(New_3)(New_1).mp4".
  const std::size_t mark = file.find("(New_");
  if (mark != std::string::npos) base = file.substr(0, mark);
  return Decide(JoinPath(AOutputFolder, base), ext, AChoice, AProtected);
}
