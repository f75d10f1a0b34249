/*
 * Turns the paths a user gives into source files, and gives reasons for refusing the rest. Folders
 * are listed one level deep by GetFilenames and put in natural order. Each file is then screened
 * by CheckSourceFile (existence, readability, size, and the extension via NameKind). Once a media
 * library has opened the file, CheckOpenedSource tells still pictures from films. NotAddedWords
 * and NotAddedReport turn the collected reasons into the message shown.
 */
#include "AddSources.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "FFmpegLoader/AVPtr.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "FileFilters.h"
#include "OutputNaming.h"

// An entry is skipped only when stat succeeds and shows a directory, so an entry whose stat fails
// is still returned. The mask "*.*" bypasses fnmatch entirely.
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

// ---------------------------------------------------------------- natural order

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

unsigned char Folded(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// <0, 0, >0 as A sorts before, with or after B; 0 only for names alike but for letter
// case and leading zeros.
int NaturalCompare(const std::string &A, const std::string &B) {
  // Walks both names together. Where both sit on a digit, it compares the whole digit runs as
  // numbers; otherwise it compares one case-folded byte from each. For "clip_2" against "clip_10",
  // the runs "2" and "10" differ in length, so "clip_2" comes first. A name that is a prefix of
  // the other sorts first.
  std::size_t i = 0, j = 0;
  while (i < A.size() && j < B.size()) {
    if (IsDigit(A[i]) && IsDigit(B[j])) {
      std::size_t ie = i, je = j;
      while (ie < A.size() && IsDigit(A[ie])) ++ie;
      while (je < B.size() && IsDigit(B[je])) ++je;
      // The value: without leading zeros, the longer run is the larger number.
      std::size_t is = i, js = j;
      while (is + 1 < ie && A[is] == '0') ++is;
      while (js + 1 < je && B[js] == '0') ++js;
      // Leading zeros are skipped, but the last digit always stays, so "000" keeps "0". Runs of
      // equal length then compare digit by digit as text, which matches numeric order; "a07" and
      // "A7" end up equal.
      if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
      if (const int c = A.compare(is, ie - is, B, js, je - js); c != 0) return c;
      i = ie;
      j = je;
      continue;
    }
    // Bytes outside ASCII are not folded and compare as unsigned values.
    const unsigned char a = Folded(A[i]), b = Folded(B[j]);
    if (a != b) return a < b ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < A.size()) return 1;
  if (j < B.size()) return -1;
  return 0;
}

}  // namespace

bool NaturalLess(const std::string &A, const std::string &B) {
  // A tie falls back to plain byte order, so different strings never compare equal: "A7" sorts
  // before "a07" because 'A' is 65 and 'a' is 97.
  const int c = NaturalCompare(A, B);
  // Names alike but for case or leading zeros still get one order.
  return c != 0 ? c < 0 : A < B;
}

void SortNaturally(std::vector<std::string> &APaths) {
  // Since NaturalLess breaks every tie between different strings, stability only keeps identical
  // paths in their input order.
  std::stable_sort(APaths.begin(), APaths.end(), NaturalLess);
}

std::vector<TDroppedSource> ExpandDroppedPaths(const std::vector<std::string> &APaths) {
  std::vector<TDroppedSource> sources;
  for (const std::string &path : APaths) {
    std::error_code ec;
    // With the error-code form, a missing or unreadable path is simply not a directory; it is
    // passed on as a named file for the add flow to report.
    if (std::filesystem::is_directory(path, ec)) {
      std::vector<std::string> files = GetFilenames(path, "*.*");
      SortNaturally(files);
      for (std::string &file : files) sources.push_back({std::move(file), true});
    } else {
      sources.push_back({path, false});
    }
  }
  return sources;
}

// ---------------------------------------------------------------- what is a source

namespace {

std::string LowerExtension(const std::string &APath) {
  // There is an extension only if the last dot comes after the last slash: "dir.v/clip" gives
  // none, and "a/b.MP4" gives "mp4". A trailing dot gives an empty extension, which is in no set
  // below.
  const std::size_t dot = APath.rfind('.');
  const std::size_t slash = APath.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = APath.substr(dot + 1);
  for (char &c : ext) c = static_cast<char>(Folded(c));
  return ext;
}

}  // namespace

TNameKind NameKind(const std::string &APath) {
  // GIF is left to what is inside: an animation is a film, a still one a picture.
  static const std::set<std::string> pictures = {
      "png",  "jpg",  "jpeg", "jpe",  "jfif", "bmp", "dib", "webp", "tif",
      "tiff", "heic", "heif", "avif", "ico",  "svg", "psd", "tga",  "dds",
      "jxl",  "pcx",  "ppm",  "pgm",  "pbm",  "raw", "cr2", "nef",  "dng"};
  static const std::set<std::string> subtitles = {"srt", "ass", "ssa", "vtt", "sub", "idx",
                                                  "sup", "lrc", "smi", "sbv", "ttml"};
  static const std::set<std::string> texts = {"txt", "nfo", "log", "md",  "ini",  "cfg",
                                              "cue", "m3u", "pls", "xml", "json", "html",
                                              "htm", "csv", "pdf", "doc", "docx", "rtf"};
  const std::string ext = LowerExtension(APath);
  // Sets are tried in order (pictures, subtitles, texts) before HasSourceExtension, so an
  // extension found in one of these sets is never reported as Media.
  if (pictures.count(ext)) return TNameKind::Picture;
  if (subtitles.count(ext)) return TNameKind::Subtitle;
  if (texts.count(ext)) return TNameKind::Text;
  if (HasSourceExtension(APath)) return TNameKind::Media;
  return TNameKind::Other;
}

std::string NotAddedWords(TNotAddedWhy AWhy) {
  switch (AWhy) {
    case TNotAddedWhy::Missing:
      return "文件不存在";
    case TNotAddedWhy::Unreadable:
      return "无法读取这个文件";
    case TNotAddedWhy::Empty:
      return "空文件（0 字节）";
    case TNotAddedWhy::Picture:
      return "图片，不是音频或视频文件";
    case TNotAddedWhy::Subtitle:
      return "字幕文件，不是音频或视频文件";
    case TNotAddedWhy::Text:
      return "文本文件，不是音频或视频文件";
    case TNotAddedWhy::NotMedia:
      return "不是音频或视频文件";
    case TNotAddedWhy::Damaged:
      return "无法识别的音频或视频文件，可能已损坏";
    case TNotAddedWhy::InList:
      return "已在转换列表中，格式相同";
    case TNotAddedWhy::Repeated:
      return "重复给出，只添加一次";
    case TNotAddedWhy::Refused:
      return "无法按所选格式转换";
  }
  return {};
}

bool IsNotMediaWhy(TNotAddedWhy AWhy) {
  return AWhy == TNotAddedWhy::Picture || AWhy == TNotAddedWhy::Subtitle ||
         AWhy == TNotAddedWhy::Text || AWhy == TNotAddedWhy::NotMedia;
}

// The order of checks sets which reason is reported: stat for existence, then a real open for the
// system's own refusal text, then size, then the name. Any path that is not a regular file, such
// as a folder, counts as Missing with no detail.
std::optional<TNotAdded> CheckSourceFile(const std::string &APath) {
  struct stat sb {};
  if (::stat(APath.c_str(), &sb) != 0)
    return TNotAdded{APath, TNotAddedWhy::Missing, std::strerror(errno)};
  if (!S_ISREG(sb.st_mode)) return TNotAdded{APath, TNotAddedWhy::Missing, {}};
  // The system's word on reading it is clearer than what the libraries make of it.
  const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return TNotAdded{APath, TNotAddedWhy::Unreadable, std::strerror(errno)};
  ::close(fd);
  if (sb.st_size == 0) return TNotAdded{APath, TNotAddedWhy::Empty, {}};
  // By name, before the libraries: they read a JPEG as a film of one picture.
  switch (NameKind(APath)) {
    case TNameKind::Picture:
      return TNotAdded{APath, TNotAddedWhy::Picture, {}};
    case TNameKind::Subtitle:
      return TNotAdded{APath, TNotAddedWhy::Subtitle, {}};
    case TNameKind::Text:
      return TNotAdded{APath, TNotAddedWhy::Text, {}};
    default:
      return std::nullopt;
  }
}

std::optional<TNotAddedWhy> CheckOpenedSource(AVFormatContext *AInput) {
  if (AInput == nullptr) return TNotAddedWhy::NotMedia;
  bool audio = false;
  // video marks the indexes of real video streams. Attached pictures such as cover art are left
  // out, so an audio file with cover art is decided by its audio.
  std::vector<bool> video(AInput->nb_streams, false);
  bool anyVideo = false;
  for (unsigned i = 0; i < AInput->nb_streams; ++i) {
    const AVStream *st = AInput->streams[i];
    const AVMediaType type = st->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_AUDIO) audio = true;
    if (type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      anyVideo = video[i] = true;
  }
  // Any audio stream makes it a source without reading a packet.
  if (audio) return std::nullopt;
  if (!anyVideo) return TNotAddedWhy::NotMedia;
  // Pictures without sound: a film has a second picture soon; a photo has none. A few
  // packets decide it (bounded, in case a stream never shows one).
  if (ff::format.av_read_frame == nullptr || ff::codec.av_packet_alloc == nullptr)
    return std::nullopt;
  ff::PacketPtr pkt(ff::codec.av_packet_alloc());
  if (!pkt) return std::nullopt;
  int pictures = 0;
  // Reads at most 64 packets and stops at the second video packet. A JPEG gives one packet and
  // then the end of the file, so pictures stays at 1 and the result is Picture. Packets of other
  // streams use up the budget too.
  for (int read = 0; read < 64 && pictures < 2; ++read) {
    if (ff::format.av_read_frame(AInput, pkt.get()) < 0) break;
    const int index = pkt->stream_index;
    if (index >= 0 && static_cast<unsigned>(index) < video.size() && video[index]) ++pictures;
    // Unreferencing after each read lets the one packet be reused by the next av_read_frame.
    ff::codec.av_packet_unref(pkt.get());
  }
  return pictures < 2 ? std::optional(TNotAddedWhy::Picture) : std::nullopt;
}

TNotAddedReport NotAddedReport(const std::vector<TNotAdded> &ANotAdded, bool ANothingFromFolder,
                               int AMaxNamed) {
  TNotAddedReport report;
  if (ANothingFromFolder) report.Text = "在该目录没有发现可以用的视频或音频文件！";
  if (ANotAdded.empty()) return report;
  const int count = static_cast<int>(ANotAdded.size());
  // When a folder line is already there, a blank line separates it from the names. Otherwise an
  // intro line for one file or for several takes its place.
  if (ANothingFromFolder)
    report.Text += "\n";
  else if (count == 1)
    report.Text = "这个文件没有添加到转换列表：\n";
  else
    report.Text = "以下 " + std::to_string(count) + " 个文件没有添加到转换列表：\n";
  int named = 0;
  for (const TNotAdded &n : ANotAdded) {
    const std::string words = NotAddedWords(n.Why);
    // Only the first AMaxNamed files get a line in Text, by file name. Detail lists every file by
    // full path, with the library's text in parentheses. With 15 files and the default of 12, Text
    // names 12 and ends with a count of 3 more.
    if (named++ < AMaxNamed) report.Text += "\n" + ExtractFileName(n.Path) + "：" + words;
    report.Detail +=
        n.Path + "：" + words + (n.Detail.empty() ? "" : "（" + n.Detail + "）") + "\n";
  }
  if (count > AMaxNamed)
    report.Text += "\n……另有 " + std::to_string(count - AMaxNamed) + " 个文件，见详细信息。";
  return report;
}
