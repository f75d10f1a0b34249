#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "AddSources.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

TEST(GetFilenamesTest, ListsFilesButNoFolders) {
  const fs::path root =
      fs::temp_directory_path() / ("qv_getfilenames_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "sub");
  for (const char *name : {"y.avi", "x.txt", ".hidden", "noext", "sub/deep.avi"})
    std::ofstream(root / name) << "x";

  std::vector<std::string> all = GetFilenames(root.string(), "*.*");
  std::sort(all.begin(), all.end());
  const std::string r = root.string();
  EXPECT_EQ(all,
            (std::vector<std::string>{r + "/.hidden", r + "/noext", r + "/x.txt", r + "/y.avi"}));
  // A trailing "/" is not doubled; other masks ignore letter case.
  EXPECT_EQ(GetFilenames(r + "/", "*.AVI"), std::vector<std::string>{r + "/y.avi"});
  EXPECT_TRUE(GetFilenames(r + "/missing", "*.*").empty());
  fs::remove_all(root);
}

}  // namespace

TEST(ExpandDroppedPaths, FilesAsTheyAreFoldersAsTheirFilesByName) {
  TTempDir dir;
  const std::string folder = dir / "films";
  std::filesystem::create_directories(folder + "/inner");
  for (const char *name : {"b.mkv", "a.avi"}) std::ofstream(folder + "/" + name) << "x";
  const std::string loose = dir / "loose.mp4";
  std::ofstream(loose) << "x";
  const std::vector<TDroppedSource> got =
      ExpandDroppedPaths({loose, folder, dir / "gone.mp4"});
  const std::vector<TDroppedSource> want = {
      {loose, false}, {folder + "/a.avi", true}, {folder + "/b.mkv", true}};
  EXPECT_EQ(got, want);  // sub-folders and missing paths give nothing
}
