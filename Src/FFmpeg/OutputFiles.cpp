// The life of an output file: set-up reserves its name and creates nothing; the run
// creates it under a hidden part name in the same folder, locked while it is written;
// a good end or a stop that passes the output check renames it to its final name,
// anything else removes it. Part files of a killed process are recognised and removed later.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "../FFmpegLoader/FFmpegLoader.h"
#include "FFmpeg.h"

using namespace engine;

namespace {

constexpr const char *kPartMark = ".quorvel-part-";
// Room left in a file name for the mark, the process and serial numbers and the dot.
constexpr std::size_t kMaxStem = 180;

std::atomic<unsigned> gPartSerial{0};

void SplitName(const std::string &APath, std::string &AFolder, std::string &AStem,
               std::string &AExt) {
  const std::size_t slash = APath.rfind('/');
  AFolder = slash == std::string::npos ? std::string() : APath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? APath : APath.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    AStem = name;
    AExt.clear();
  } else {
    AStem = name.substr(0, dot);
    AExt = name.substr(dot);
  }
}

bool SameIdentity(const struct stat &A, uint64_t ADev, uint64_t AIno) {
  return static_cast<uint64_t>(A.st_dev) == ADev && static_cast<uint64_t>(A.st_ino) == AIno;
}

// Renames without replacing anything: 0, EEXIST when the name is taken, or the error.
int MoveNoReplace(const std::string &AFrom, const std::string &ATo) {
  if (::renameat2(AT_FDCWD, AFrom.c_str(), AT_FDCWD, ATo.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: a hard link fails on a taken name.
  if (::link(AFrom.c_str(), ATo.c_str()) == 0) {
    ::unlink(AFrom.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  struct stat sb {};
  if (::lstat(ATo.c_str(), &sb) == 0) return EEXIST;
  return ::rename(AFrom.c_str(), ATo.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::string OutputPartName(const std::string &AFinalName) {
  std::string folder, stem, ext;
  SplitName(AFinalName, folder, stem, ext);
  if (stem.size() > kMaxStem) stem.resize(kMaxStem);
  if (ext.size() > 16) ext.clear();
  return folder + "." + stem + kPartMark + std::to_string(::getpid()) + "-" +
         std::to_string(++gPartSerial) + ext;
}

bool IsOutputPartName(const std::string &AName) {
  if (AName.empty() || AName[0] != '.' || AName.find('/') != std::string::npos) return false;
  const std::size_t mark = AName.rfind(kPartMark);
  if (mark == std::string::npos) return false;
  // <pid>-<serial>, then the extension or nothing.
  std::size_t i = mark + std::strlen(kPartMark);
  auto digits = [&] {
    const std::size_t from = i;
    while (i < AName.size() && AName[i] >= '0' && AName[i] <= '9') ++i;
    return i > from;
  };
  if (!digits() || i >= AName.size() || AName[i] != '-') return false;
  ++i;
  if (!digits()) return false;
  return i == AName.size() || AName[i] == '.';
}

int CleanAbandonedOutputParts(const std::string &AFolder) {
  DIR *dir = ::opendir(AFolder.empty() ? "." : AFolder.c_str());
  if (!dir) return 0;
  std::vector<std::string> names;
  while (const dirent *e = ::readdir(dir))
    if (IsOutputPartName(e->d_name)) names.emplace_back(e->d_name);
  ::closedir(dir);
  int removed = 0;
  for (const std::string &name : names) {
    const std::string path = AFolder.empty() ? name : AFolder + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    // A live conversion holds its part file's lock until it has renamed or removed it.
    struct stat held {}, now {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
        ::lstat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino && S_ISREG(now.st_mode) && ::unlink(path.c_str()) == 0) {
      EngineLogF(llInfo, "Removed the unfinished output %s of an earlier run", path.c_str());
      ++removed;
    }
    ::close(fd);
  }
  return removed;
}

void TCustomFFmpeg::OpenOutputFiles() {
  FOutputEnds.clear();
  FInputIdentities.clear();
  for (const TInputFileSetup &in : Finput_files) {
    struct stat sb {};
    if (in.ctx && in.ctx->url && ::stat(in.ctx->url, &sb) == 0)
      FInputIdentities.emplace_back(static_cast<uint64_t>(sb.st_dev),
                                    static_cast<uint64_t>(sb.st_ino));
  }
  FSourceReached = -1;
  FSourceExpected = -1;
  FConvertedEnd = -1;
  if (!FJoinMode && Fnb_input_files > 0) {
    const AVFormatContext *ic = Finput_files[0].ctx;
    if (ic->duration > 0 && ic->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
      const int64_t start = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
      FSourceExpected = start + ic->duration + Finput_files_ts_offset[0];
      if (Frecording_time != INT64_MAX) FSourceExpected = std::min(FSourceExpected, Frecording_time);
      if (FSourceExpected <= 0) FSourceExpected = -1;
    }
  }
  for (std::unique_ptr<TOutputFileSetup> &out : FOwnedOutputs) {
    AVFormatContext *oc = out->ctx;
    if (oc->pb || out->io || (oc->oformat->flags & AVFMT_NOFILE) || out->final_name.empty())
      continue;
    if (!out->uses_part) {
      const int ret = ff::format.avio_open2(&oc->pb, out->final_name.c_str(), AVIO_FLAG_WRITE,
                                            nullptr, nullptr);
      if (ret < 0) throw FFmpegException(ErrorToStr(out->final_name, ret));
      out->created = true;
      continue;
    }
    // Created exclusively and locked before anything is written, so that a clean-up
    // by another process never takes a live part file.
    for (int attempt = 0;; ++attempt) {
      const std::string part = OutputPartName(out->final_name);
      const int fd = ::open(part.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno == EEXIST && attempt < 100) continue;
        throw FFmpegException(ErrorToStr(out->final_name, AVERROR(errno)));
      }
      struct stat held {}, now {};
      if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &held) != 0 ||
          ::lstat(part.c_str(), &now) != 0 || held.st_ino != now.st_ino ||
          held.st_dev != now.st_dev) {
        ::close(fd);
        if (attempt < 100) continue;
        throw FFmpegException(ErrorToStr(out->final_name, AVERROR(EIO)));
      }
      out->part_name = part;
      out->part_lock = fd;
      out->created = true;
      break;
    }
    const int ret =
        ff::format.avio_open2(&oc->pb, out->part_name.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
    if (ret < 0) throw FFmpegException(ErrorToStr(out->final_name, ret));
    // Muxers that read their output back (a moved index) open it by this name.
    ff::util.av_free(oc->url);
    oc->url = ff::util.av_strdup(out->part_name.c_str());
  }
}

void TCustomFFmpeg::NoteSourceReached(int AFileIndex, const AVPacket &APkt, AVRational ATimeBase) {
  int64_t t = APkt.pts != AV_NOPTS_VALUE ? APkt.pts : APkt.dts;
  if (t == AV_NOPTS_VALUE) return;
  if (APkt.duration > 0) t += APkt.duration;
  t = ff::util.av_rescale_q(t, ATimeBase, AVRational{1, AV_TIME_BASE});
  if (AFileIndex != 0 || FJoinMode) return;
  if (t > FSourceReached) FSourceReached = t;
}

bool TCustomFFmpeg::CheckOutput(const TOutputFileEnd &, std::string &) {
  return true;
}

void TCustomFFmpeg::FinishOutputs() {
  // A stopped conversion's output is what was converted up to the stop: it is checked
  // and named like a finished one. One that holds no picture and no sound is removed.
  if (FFatalException || FAbandoned) FStopped = false;
  const bool stoppedWithMedia = FStopped && FStoppedWithMedia;
  const bool good = ((FFinished && !FBroken) || stoppedWithMedia) && !FFatalException;
  FSourceEndedEarly = false;
  FOutputCheckFailed = false;
  if (good && !FStopped && FSourceExpected > 0 && FSourceReached >= 0 && Flimit_filesize == 0 &&
      !Fopt_shortest) {
    bool framesLimited = false;
    for (int m : Fmax_frames) framesLimited = framesLimited || m != INT32_MAX;
    const int64_t shortfall = FSourceExpected - FSourceReached;
    if (!framesLimited && shortfall > SourceShortfallAllowed(FSourceExpected)) {
      FSourceEndedEarly = true;
      EngineLogF(llWarning, "The source ended at %.3f s of the announced %.3f s",
                 FSourceReached / 1e6, FSourceExpected / 1e6);
    }
  }
  bool keep = good;
  if (good)
    for (const TOutputFileEnd &o : FOutputEnds) {
      if (o.PartName.empty()) continue;
      std::string reason;
      // A cover that cannot be added leaves the song as it is, without one.
      if (!o.AsfCover.Data.empty() && !InsertAsfCover(o.PartName, o.AsfCover, reason))
        EngineLog(llWarning, "The cover could not be added to " + o.RequestedName + ": " + reason);
      // The queue's check reopens the file; a stream written short fails either way.
      bool passed = CheckOutput(o, reason);
      if (passed && !o.StreamShortfall.empty()) {
        passed = false;
        reason = o.StreamShortfall;
      }
      if (!passed) {
        FOutputCheckFailed = true;
        keep = false;
        FFinished = false;
        FStopped = false;
        Fail(reason);
        break;
      }
    }
  // A failed output stays only when asked to; a stop's output that failed its check or
  // holds nothing never does.
  const bool keepFailed = KeepFailedOutputs && !FBroken;
  for (TOutputFileEnd &o : FOutputEnds) {
    if (o.PartName.empty()) continue;  // a protocol name, written directly
    if (keep || keepFailed) {
      std::string error;
      // The rename keeps the date: the output carries its source's.
      if (keep && (o.SourceMtime.tv_sec != 0 || o.SourceMtime.tv_nsec != 0)) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, o.SourceMtime};
        (void)::utimensat(AT_FDCWD, o.PartName.c_str(), times, 0);
      }
      o.FinalName = CommitOutputPart(o, error);
      if (o.FinalName.empty()) {
        ::unlink(o.PartName.c_str());
        if (keep) {
          FFinished = false;
          FStopped = false;
          Fail(error);
          keep = false;
        }
      }
    } else {
      ::unlink(o.PartName.c_str());
    }
    if (o.PartLock >= 0) ::close(o.PartLock);
    o.PartLock = -1;
  }
}

std::string TCustomFFmpeg::CommitOutputPart(const TOutputFileEnd &AOutput, std::string &AError) {
  std::string folder, stem, ext;
  SplitName(AOutput.RequestedName, folder, stem, ext);
  for (int n = 0; n < 10000; ++n) {
    const std::string name =
        n == 0 ? AOutput.RequestedName : folder + stem + "(New_" + std::to_string(n) + ")" + ext;
    struct stat sb {};
    const bool taken = ::lstat(name.c_str(), &sb) == 0;
    bool isInput = false;
    if (taken)
      for (const auto &id : FInputIdentities) isInput = isInput || SameIdentity(sb, id.first, id.second);
    if (taken && isInput) continue;
    // A name that was free at set-up is taken only if nobody took it meanwhile (another
    // batch into the same folder); one that existed then is replaced as the user chose.
    if (n == 0 && taken && AOutput.FinalExisted) {
      if (::rename(AOutput.PartName.c_str(), name.c_str()) == 0) return name;
      AError = ErrorToStr(name, AVERROR(errno));
      return {};
    }
    const int r = MoveNoReplace(AOutput.PartName, name);
    if (r == 0) {
      if (n > 0)
        EngineLogF(llWarning, "%s was taken meanwhile: the output is %s",
                   AOutput.RequestedName.c_str(), name.c_str());
      return name;
    }
    if (r != EEXIST) {
      AError = ErrorToStr(name, AVERROR(r));
      return {};
    }
  }
  AError = AOutput.RequestedName + ": no free name for the output";
  return {};
}

void TCustomFFmpeg::DiscardOutputParts() {
  for (TOutputFileEnd &o : FOutputEnds) {
    if (o.PartLock < 0) continue;
    ::unlink(o.PartName.c_str());
    ::close(o.PartLock);
    o.PartLock = -1;
  }
}
