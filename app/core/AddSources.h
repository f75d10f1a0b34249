// Listing the files of a folder for "添加整个目录".
#pragma once

#include <string>
#include <vector>

// Full paths of the entries of AFolder that match AMask and are not folders, in the
// order the file system reports them; sub-folders are not searched. Nothing when the
// folder does not exist. "*.*" matches every name (also one without a dot); other masks
// are shell patterns compared without regard to letter case.
[[nodiscard]] std::vector<std::string> GetFilenames(const std::string &AFolder,
                                                    const std::string &AMask);

// What a drop (or the command line) hands to the window, as sources to add: a file is
// taken as it is, a folder gives its files as "添加整个目录" lists them. Paths that are
// neither are left out; the order is the drop's, a folder's files by name. FromFolder tells the add flow to skip unreadable files without a
// message, as the folder flow does.
struct TDroppedSource {
  std::string Path;
  bool FromFolder = false;

  bool operator==(const TDroppedSource &) const = default;
};
[[nodiscard]] std::vector<TDroppedSource> ExpandDroppedPaths(const std::vector<std::string> &APaths);
