// From the paths a person hands the program (a chooser, a folder, a drop, the command
// line) to the files that are sources: the files of a folder, their order, and what is
// not a source and why. The window and quorvel-cli decide by the same rules.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct AVFormatContext;

// Full paths of the entries of AFolder that match AMask and are not folders, in the
// order the file system reports them; sub-folders are not searched. Nothing when the
// folder does not exist. "*.*" matches every name (also one without a dot); other masks
// are shell patterns compared without regard to letter case.
[[nodiscard]] std::vector<std::string> GetFilenames(const std::string &AFolder,
                                                    const std::string &AMask);

// Natural name order: runs of digits compare by their value ("clip_2" before "clip_10"),
// letters without regard to case; everything else (Chinese names) by code point, so the
// order is the same on every machine and in every locale.
[[nodiscard]] bool NaturalLess(const std::string &A, const std::string &B);
void SortNaturally(std::vector<std::string> &APaths);

// What a drop (or the command line) hands to the window, as sources to add: a file is
// taken as it is, a folder gives its files in natural order. Paths that are neither
// (gone, say) are kept, so that the add flow can say so; the order is the drop's.
// FromFolder: the file was found in a folder rather than named.
struct TDroppedSource {
  std::string Path;
  bool FromFolder = false;

  bool operator==(const TDroppedSource &) const = default;
};
[[nodiscard]] std::vector<TDroppedSource> ExpandDroppedPaths(const std::vector<std::string> &APaths);

// What a file's name says it holds (its extension, any case).
enum class TNameKind {
  Media,     // an extension the file choosers offer for sources
  Picture,   // png, jpg, bmp, gif, webp, tif, heic ...
  Subtitle,  // srt, ass, ssa, vtt, sub, idx, sup, lrc
  Text,      // txt, nfo, log, md, ini, cue, m3u ...
  Other,
};
[[nodiscard]] TNameKind NameKind(const std::string &APath);

// Why a file was not added to the list.
enum class TNotAddedWhy {
  Missing,     // not there, or not a file
  Unreadable,  // cannot be opened for reading
  Empty,       // 0 bytes
  Picture,     // a still picture (by its name, or one picture and no sound inside)
  Subtitle,
  Text,
  NotMedia,  // the media libraries find no sound and no pictures in it
  Damaged,   // named as audio or video, but the libraries cannot read it
  InList,    // already in the list, in the format chosen
  Repeated,  // given twice in one add (a file and its folder, say)
  Refused,   // it could not be set up for the chosen format
};
struct TNotAdded {
  std::string Path;
  TNotAddedWhy Why = TNotAddedWhy::NotMedia;
  std::string Detail;  // the system's or the libraries' own text, when there is one
};
// The reason in a few Chinese words ("图片，不是音频或视频文件").
[[nodiscard]] std::string NotAddedWords(TNotAddedWhy AWhy);
// Not audio or video at all: a picture, a subtitle, a text or a file without streams.
[[nodiscard]] bool IsNotMediaWhy(TNotAddedWhy AWhy);

// The checks that need no media library: the file is there, can be read, is not empty,
// and its name is not that of a picture, a subtitle or a text. Nothing when it passes.
[[nodiscard]] std::optional<TNotAdded> CheckSourceFile(const std::string &APath);

// The check after the libraries opened a source: one still picture and no sound (what a
// demuxer makes of a JPEG or a PNG: a one-frame "film") or neither sound nor pictures.
// Reads at most a few packets of AInput. Nothing when it is a source.
[[nodiscard]] std::optional<TNotAddedWhy> CheckOpenedSource(AVFormatContext *AInput);

// One message naming each file not added and why: Text for the box (at most AMaxNamed
// names, then a count), Detail with every full path and the libraries' texts. Empty
// when the list is, unless ANothingFromFolder: the files came from folders and none was
// added (an empty folder says so too).
struct TNotAddedReport {
  std::string Text;
  std::string Detail;
};
[[nodiscard]] TNotAddedReport NotAddedReport(const std::vector<TNotAdded> &ANotAdded,
                                             bool ANothingFromFolder, int AMaxNamed = 12);
