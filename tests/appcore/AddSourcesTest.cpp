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

TEST(ExpandDroppedPaths, FilesAsTheyAreFoldersAsTheirFilesInNaturalOrder) {
  TTempDir dir;
  const std::string folder = dir / "films";
  std::filesystem::create_directories(folder + "/inner");
  for (const char *name : {"clip_10.mkv", "clip_2.avi", "Clip_1.mp4"})
    std::ofstream(folder + "/" + name) << "x";
  const std::string loose = dir / "loose.mp4";
  std::ofstream(loose) << "x";
  const std::vector<TDroppedSource> got = ExpandDroppedPaths({loose, folder, dir / "gone.mp4"});
  const std::vector<TDroppedSource> want = {{loose, false},
                                            {folder + "/Clip_1.mp4", true},
                                            {folder + "/clip_2.avi", true},
                                            {folder + "/clip_10.mkv", true},
                                            {dir / "gone.mp4", false}};
  // Sub-folders give nothing; a path that is not there is kept for the add flow to name.
  EXPECT_EQ(got, want);
}

TEST(NaturalOrder, NumbersByValueLettersWithoutCaseOthersByCodePoint) {
  std::vector<std::string> names = {"/a/clip_10.mp4", "/a/clip_2.mp4",   "/a/CLIP_3.mp4",
                                    "/a/clip_02.mp4", "/a/电影二.mp4",   "/a/电影一.mp4",
                                    "/a/Clip_1.mp4",  "/a/clip.mp4",     "/a/b1c10.mp4",
                                    "/a/b1c9.mp4",    "/a/视频 100.mkv", "/a/视频 99.mkv"};
  SortNaturally(names);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "/a/b1c9.mp4", "/a/b1c10.mp4", "/a/clip.mp4", "/a/Clip_1.mp4",
                       // Equal values: the one with the leading zero first, by bytes.
                       "/a/clip_02.mp4", "/a/clip_2.mp4", "/a/CLIP_3.mp4", "/a/clip_10.mp4",
                       // Chinese by code point: 一 (U+4E00) before 二 (U+4E8C) before 视.
                       "/a/电影一.mp4", "/a/电影二.mp4", "/a/视频 99.mkv", "/a/视频 100.mkv"}));
  // A strict order, so sorting any shuffle gives the same list.
  for (const std::string &x : names) EXPECT_FALSE(NaturalLess(x, x)) << x;
  EXPECT_TRUE(NaturalLess("a_0002", "a_10"));
  EXPECT_FALSE(NaturalLess("a_10", "a_0002"));
}

TEST(CheckSourceFile, WhatNeedsNoLibraryIsDecidedByFileAndName) {
  TTempDir dir;
  std::filesystem::create_directories(dir / "folder.mp4");
  const auto write = [&](const char *AName, const char *AText) {
    std::ofstream(dir / AName) << AText;
    return std::string(dir / AName);
  };
  const struct {
    std::string Path;
    std::optional<TNotAddedWhy> Want;
  } cases[] = {
      {dir / "gone.mp4", TNotAddedWhy::Missing},
      {dir / "folder.mp4", TNotAddedWhy::Missing},
      {write("empty.avi", ""), TNotAddedWhy::Empty},
      {write("photo.JPG", "x"), TNotAddedWhy::Picture},
      {write("scan.webp", "x"), TNotAddedWhy::Picture},
      {write("film.srt", "x"), TNotAddedWhy::Subtitle},
      {write("film.ass", "x"), TNotAddedWhy::Subtitle},
      {write("readme.txt", "x"), TNotAddedWhy::Text},
      {write("album.cue", "x"), TNotAddedWhy::Text},
      // Left to the libraries: names of films and sounds, names of nothing known, and
      // GIF (an animation is a film).
      {write("film.mkv", "x"), std::nullopt},
      {write("recording", "x"), std::nullopt},
      {write("anim.gif", "x"), std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Path);
    const std::optional<TNotAdded> got = CheckSourceFile(c.Path);
    ASSERT_EQ(got.has_value(), c.Want.has_value());
    if (got) EXPECT_EQ(got->Why, *c.Want);
  }
}

TEST(NotAddedReport, NamesEachFileWithItsReasonInOneMessage) {
  const std::vector<TNotAdded> three = {
      {"/m/photo.jpg", TNotAddedWhy::Picture, {}},
      {"/m/film.srt", TNotAddedWhy::Subtitle, {}},
      {"/m/broken.mp4", TNotAddedWhy::Damaged, "moov atom not found"}};
  const TNotAddedReport r = NotAddedReport(three, false);
  EXPECT_EQ(r.Text,
            "以下 3 个文件没有添加到转换列表：\n"
            "\nphoto.jpg：图片，不是音频或视频文件"
            "\nfilm.srt：字幕文件，不是音频或视频文件"
            "\nbroken.mp4：无法识别的音频或视频文件，可能已损坏");
  // The detail has the full paths and the libraries' own words.
  EXPECT_NE(
      r.Detail.find("/m/broken.mp4：无法识别的音频或视频文件，可能已损坏（moov atom not found）"),
      std::string::npos)
      << r.Detail;

  EXPECT_EQ(NotAddedReport({three[0]}, false).Text,
            "这个文件没有添加到转换列表：\n\nphoto.jpg：图片，不是音频或视频文件");
  // A folder that gave nothing says so first; an empty one says only that.
  EXPECT_EQ(NotAddedReport({three[0]}, true)
                .Text.rfind("在该目录没有发现可以用的视频或音频文件！\n\nphoto.jpg", 0),
            0u);
  EXPECT_EQ(NotAddedReport({}, true).Text, "在该目录没有发现可以用的视频或音频文件！");
  EXPECT_TRUE(NotAddedReport({}, false).Text.empty());

  // A long list names the first ones and counts the rest; the detail has them all.
  std::vector<TNotAdded> many;
  for (int i = 0; i < 30; ++i)
    many.push_back({"/m/n" + std::to_string(i) + ".txt", TNotAddedWhy::Text, {}});
  const TNotAddedReport longer = NotAddedReport(many, false, 12);
  EXPECT_NE(longer.Text.find("n11.txt"), std::string::npos);
  EXPECT_EQ(longer.Text.find("n12.txt"), std::string::npos);
  EXPECT_NE(longer.Text.find("……另有 18 个文件，见详细信息。"), std::string::npos);
  EXPECT_NE(longer.Detail.find("/m/n29.txt"), std::string::npos);
}
