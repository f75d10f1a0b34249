#include "AddSources.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "OutputNaming.h"

std::vector<std::string> GetFilenames(const std::string &AFolder, const std::string &AMask) {
  std::vector<std::string> names;
  DIR *dir = ::opendir(AFolder.c_str());
  if (!dir) return names;
  while (const dirent *entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (AMask != "*.*" && ::fnmatch(AMask.c_str(), entry->d_name, FNM_CASEFOLD) != 0) continue;
    const std::string path = JoinPath(AFolder, entry->d_name);
    struct stat sb {};
    if (::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) continue;
    names.push_back(path);
  }
  ::closedir(dir);
  return names;
}

std::vector<TDroppedSource> ExpandDroppedPaths(const std::vector<std::string> &APaths) {
  std::vector<TDroppedSource> sources;
  for (const std::string &path : APaths) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      // By name: a drop has no chooser whose order could be kept.
      std::vector<std::string> files = GetFilenames(path, "*.*");
      std::sort(files.begin(), files.end());
      for (std::string &file : files) sources.push_back({std::move(file), true});
    } else if (std::filesystem::is_regular_file(path, ec)) {
      sources.push_back({path, false});
    }
  }
  return sources;
}
