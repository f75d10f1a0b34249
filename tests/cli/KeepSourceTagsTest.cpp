// What a source carries besides its pictures and sound: a phone film's date, place,
// camera and Chinese title, its chapters and track names, a song's Chinese tags and
// cover, and the file's own date. Each is converted through the task queue with the
// window's records for a preset of every output family and read back with the libraries:
// every tag the container holds is there, a cover stays a cover (never a film), and the
// output carries the source's modification time.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <map>
#include <set>

#include "FFmpegLoader/FFmpegLoader.h"
#include "MediaFixtures.h"
#include "QueuedConversion.h"
#include "RealWorldClips.h"
#include "TempDir.h"

namespace {

constexpr const char *kFilmTitle = "海边的日落";
constexpr const char *kPlace = "+31.2304+121.4737+004.000/";
constexpr const char *kTaken = "2021-07-04T09:30:00.000000Z";
// A fixed date well in the past: an output written now must take it from its source.
constexpr time_t kSourceDate = 1556704800;  // 2019-05-01 10:00:00 UTC

const std::vector<std::pair<std::string, std::string>> &FilmTags() {
  static const std::vector<std::pair<std::string, std::string>> tags = {
      {"title", kFilmTitle},  {"artist", "张三"},     {"comment", "在上海拍的"},
      {"date", "2021"},       {"creation_time", kTaken}, {"location", kPlace},
      {"make", "Xiaomi"},     {"model", "Mi 11"},
      {"encoder", "PhoneCam 2.1"},  // about the source file, not its content: stays behind
  };
  return tags;
}

const std::vector<std::pair<std::string, std::string>> &SongTags() {
  static const std::vector<std::pair<std::string, std::string>> tags = {
      {"title", "月亮代表我的心"}, {"artist", "邓丽君"},    {"album", "经典老歌"},
      {"album_artist", "群星"},    {"genre", "流行"},       {"date", "1977"},
      {"track", "3/12"},           {"disc", "1/2"},         {"composer", "翁清溪"},
      {"comment", "好听"},         {"copyright", "版权所有"},
  };
  return tags;
}

// A phone's film: stored lying on its side with a display matrix, its sound in Chinese,
// two chapters, dated by the phone and placed by its GPS.
std::string PhoneFilm() {
  qvtest::TClipParams p;
  p.Container = "mov";
  p.Width = 320;
  p.Height = 176;
  p.FrameRateNum = 30;
  p.DisplayRotation = 90;
  p.Audio = {qvtest::TAudioTrack{}};
  p.Audio[0].Language = "chi";
  p.Tags = FilmTags();
  p.Chapters = {{0.0, 1.0, "开头"}, {1.0, 2.0, "结尾"}};
  return qvtest::MakeClip(p);
}

// A song as music libraries hold it: MP3 with ID3v2.4 tags in Chinese and a JPEG cover.
std::string TaggedSong() {
  qvtest::TClipParams p;
  p.Container = qvtest::HasEncoder("libmp3lame") ? "mp3" : "mp2";
  p.Extension = "mp3";
  p.VideoCodec.clear();
  p.Audio = {qvtest::TAudioTrack{qvtest::HasEncoder("libmp3lame") ? "libmp3lame" : "mp2"}};
  p.Audio[0].BitRate = 128000;
  p.CoverPicture = true;
  p.Width = p.Height = 300;
  p.Tags = SongTags();
  return qvtest::MakeClip(p);
}

void SetDate(const std::string &APath) {
  const struct timespec times[2] = {{kSourceDate, 0}, {kSourceDate, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, APath.c_str(), times, 0), 0);
}

time_t DateOf(const std::string &APath) {
  struct stat sb {};
  return ::stat(APath.c_str(), &sb) == 0 ? sb.st_mtim.tv_sec : 0;
}

std::string Bytes(const std::string &APath) {
  return ReadFileBytes(APath);
}

struct TFamily {
  const char *Name;
  int Preset;
  std::set<std::string> Tags;  // the source's tags the container holds (and the libraries read)
  bool Chapters = false;
  bool Language = false;    // the sound's language
  bool Cover = false;       // a song's cover, as an attached picture
};

std::string Problems(const qvtest::TReadBack &AOut, const TFamily &AFamily,
                     const std::vector<std::pair<std::string, std::string>> &ASource) {
  std::string problems;
  auto add = [&](const std::string &AText) { problems += (problems.empty() ? "" : "; ") + AText; };
  for (const auto &[key, value] : ASource) {
    const auto it = AOut.Tags.find(key);
    if (!AFamily.Tags.count(key)) {
      if (it != AOut.Tags.end() && it->second == value) add("the source's " + key + " was carried");
      continue;
    }
    if (it == AOut.Tags.end())
      add(key + " missing");
    else if (key == "location" ? it->second.rfind("+31.2304+121.4737", 0) != 0 : it->second != value)
      add(key + " = \"" + it->second + "\", not \"" + value + "\"");
  }
  if (AFamily.Chapters) {
    if (AOut.Chapters.size() != 2 || AOut.Chapters[0].second != "开头" ||
        AOut.Chapters[1].second != "结尾" || std::abs(AOut.Chapters[1].first - 1.0) > 0.01)
      add("chapters not kept (" + std::to_string(AOut.Chapters.size()) + ")");
  }
  const qvtest::TReadStream *sound = AOut.First("audio");
  if (!sound) return problems + "; no sound";
  if (AFamily.Language && (!sound->Tags.count("language") || sound->Tags.at("language") != "chi"))
    add("the sound's language is lost");
  int covers = 0, films = 0;
  for (const qvtest::TReadStream &s : AOut.Streams)
    if (s.Type == "video") (s.AttachedPicture ? covers : films)++;
  if (AFamily.Cover && covers != 1) add("cover pictures: " + std::to_string(covers));
  if (!AFamily.Cover && covers != 0) add("a cover where none belongs");
  return problems;
}

class KeepSourceTags : public ::testing::TestWithParam<TFamily> {};

TEST_P(KeepSourceTags, PhoneFilmKeepsDatePlaceCameraTitleAndChapters) {
  const TFamily &family = GetParam();
  const std::string source = PhoneFilm();
  SetDate(source);
  TTempDir dir;
  // 3GP takes only the sizes and rates of its phones.
  const bool keep = std::string(family.Name) != "3GP";
  const qvtest::TQueuedRun run = qvtest::ConvertQueued(source, family.Preset, keep, keep, dir.Path());
  ASSERT_TRUE(run.Finished) << run.Error;
  const qvtest::TReadBack out = qvtest::ReadBack(run.Output);
  ASSERT_TRUE(out.Opened) << out.Error;
  EXPECT_EQ(Problems(out, family, FilmTags()), "");
  EXPECT_EQ(out.Count("video"), 1);
  EXPECT_EQ(DateOf(run.Output), kSourceDate);
  if (std::string(family.Name) == "3GP") {
    // 3GPP keeps title, performer and description in boxes of its own (titl, perf, dscp)
    // that players read and the libraries do not.
    const std::string bytes = Bytes(run.Output);
    for (const char *box : {"titl", "perf", "dscp", "loci"})
      EXPECT_NE(bytes.find(box), std::string::npos) << box;
    EXPECT_NE(bytes.find(kFilmTitle), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Families, KeepSourceTags,
    ::testing::Values(
        TFamily{"MP4", 2803, {"title", "artist", "comment", "date", "creation_time", "location"},
                true, true},
        TFamily{"MOV", 2807,
                {"title", "artist", "comment", "date", "creation_time", "location", "make", "model"},
                true, true},
        TFamily{"3GP", 2809, {"creation_time", "location"}, true, true},
        TFamily{"MKV", 2806,
                {"title", "artist", "comment", "date", "creation_time", "location", "make", "model"},
                true, true},
        TFamily{"AVI", 2000, {"title", "artist", "comment", "date"}},
        TFamily{"WMV", 2810, {"title", "artist", "comment", "date", "location", "make", "model"}, true,
                true},
        TFamily{"FLV", 2808,
                {"title", "artist", "comment", "date", "creation_time", "location", "make", "model"}},
        TFamily{"MPG", 2812, {}}),
    [](const ::testing::TestParamInfo<TFamily> &AInfo) { return std::string(AInfo.param.Name); });

class KeepSongTags : public ::testing::TestWithParam<TFamily> {};

TEST_P(KeepSongTags, SongKeepsChineseTagsAndCover) {
  const TFamily &family = GetParam();
  const std::string source = TaggedSong();
  SetDate(source);
  TTempDir dir;
  const qvtest::TQueuedRun run = qvtest::ConvertQueued(source, family.Preset, false, false, dir.Path());
  ASSERT_TRUE(run.Finished) << run.Error;
  const qvtest::TReadBack out = qvtest::ReadBack(run.Output);
  ASSERT_TRUE(out.Opened) << out.Error;
  EXPECT_EQ(Problems(out, family, SongTags()), "");
  EXPECT_EQ(DateOf(run.Output), kSourceDate);
  if (std::string(family.Name) == "MP3") {
    // ID3v2.3: the version older players read; its texts are UTF-16.
    const std::string head = Bytes(run.Output).substr(0, 4);
    EXPECT_EQ(head, std::string("ID3\x03", 4));
  }
}

const std::set<std::string> kAllSongTags = {"title", "artist",   "album",   "album_artist",
                                            "genre", "date",     "track",   "disc",
                                            "composer", "comment", "copyright"};

INSTANTIATE_TEST_SUITE_P(
    Families, KeepSongTags,
    ::testing::Values(
        TFamily{"MP3", 200, kAllSongTags, false, false, true},
        TFamily{"M4A", 204, kAllSongTags, false, false, true},
        TFamily{"MP4Audio", 211, kAllSongTags, false, false, true},
        TFamily{"FLAC", 210, kAllSongTags, false, false, true},
        TFamily{"OGG", 205, kAllSongTags, false, false, true},
        TFamily{"WMA", 201, kAllSongTags, false, false, true}, TFamily{"AIFF", 208, kAllSongTags},
        TFamily{"WAV",
                202,
                {"title", "artist", "album", "genre", "date", "track", "comment", "copyright"}},
        TFamily{"RA", 206, {"title", "comment", "copyright"}}, TFamily{"AAC", 203, {}}),
    [](const ::testing::TestParamInfo<TFamily> &AInfo) { return std::string(AInfo.param.Name); });

// A song turned into a film keeps its tags but not its cover: a video output's picture
// stream is the film, and a still cover is no film.
TEST(KeepSongTagsInFilm, VideoOutputLeavesTheCoverOut) {
  const std::string source = TaggedSong();
  TTempDir dir;
  const qvtest::TQueuedRun run = qvtest::ConvertQueued(source, 2803, true, true, dir.Path());
  ASSERT_TRUE(run.Finished) << run.Error;
  const qvtest::TReadBack out = qvtest::ReadBack(run.Output);
  EXPECT_EQ(out.Count("video", true), 0);
  EXPECT_EQ(out.Tags.count("title") ? out.Tags.at("title") : "", "月亮代表我的心");
}

}  // namespace
