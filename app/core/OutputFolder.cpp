/*
 * Checks an output folder with POSIX calls before a batch writes to it, and estimates whether the
 * output fits. PrepareOutputFolder creates the folder and then runs FolderWriteProblem.
 * EstimatedOutputBytes gives a byte count in the same unit as FreeBytes, and ByteSizeText formats
 * such counts.
 */
#include "OutputFolder.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

std::string FolderWriteProblem(const std::string &AFolder) {
  struct stat sb {};
  if (::stat(AFolder.c_str(), &sb) != 0) return AFolder + ": " + std::strerror(errno);
  if (!S_ISDIR(sb.st_mode)) return AFolder + ": " + std::strerror(ENOTDIR);
  // Making a new entry in a directory needs both write and search (execute) permission on it.
  if (::access(AFolder.c_str(), W_OK | X_OK) != 0) return AFolder + ": " + std::strerror(errno);
  return {};
}

std::string NearestExistingFolder(const std::string &AFolder) {
  if (AFolder.empty()) return {};
  std::error_code ec;
  std::filesystem::path p = std::filesystem::path(AFolder).lexically_normal();
  while (!p.empty()) {
    if (std::filesystem::is_directory(p, ec)) return p.string();
    // The parent of the root is the root itself, so without this stop the loop would never end; a
    // relative path instead runs out to an empty path.
    if (!p.has_relative_path()) break;  // the root
    p = p.parent_path();
  }
  return {};
}

std::string PrepareOutputFolder(const std::string &AFolder) {
  std::error_code ec;
  std::filesystem::create_directories(AFolder, ec);
  // The folder may exist even though an error was reported, so only a folder still missing counts
  // as a failure.
  if (ec && !std::filesystem::is_directory(AFolder)) return AFolder + ": " + ec.message();
  return FolderWriteProblem(AFolder);
}

int64_t EstimatedOutputBytes(int64_t ADuration, int64_t AVideoBitrate, int64_t AAudioBitrate) {
  if (ADuration <= 0) return -1;
  const int64_t video = AVideoBitrate < 0 ? 2000000 : AVideoBitrate;
  const int64_t audio = AAudioBitrate < 0 ? 192000 : AAudioBitrate;
  // With both defaults, 10 s (10,000,000 µs) gives (2,000,000 + 192,000) × 10 / 8 = 2,740,000
  // bytes.
  return static_cast<int64_t>(static_cast<double>(video + audio) * (ADuration / 1e6) / 8.0);
}

int64_t FreeBytes(const std::string &AFolder) {
  struct statvfs vs {};
  if (::statvfs(AFolder.c_str(), &vs) != 0) return -1;
  // f_bavail counts the blocks left to unprivileged users, in units of f_frsize.
  return static_cast<int64_t>(vs.f_bavail) * static_cast<int64_t>(vs.f_frsize);
}

std::string ByteSizeText(int64_t ABytes) {
  // The number style of the list's size cells ("1.18MB").
  char buf[32];
  // Anything below 1 GiB is shown in MB, so 512,000 bytes reads "0.49MB".
  if (ABytes >= (int64_t{1} << 30))
    std::snprintf(buf, sizeof buf, "%.2fGB", ABytes / double(int64_t{1} << 30));
  else
    std::snprintf(buf, sizeof buf, "%.2fMB", ABytes / double(1 << 20));
  return buf;
}
