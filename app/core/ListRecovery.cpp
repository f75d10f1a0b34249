/*
 * Saves the conversion list as text and reads it back. ListRecoveryText writes a head line, then
 * for each row "[row]" and "name=value" lines, then "[end]" and the row count. ParseListRecovery
 * checks that layout and rebuilds the rows. ReplaceFileText stores such text through a temporary
 * file. Each field appears once in a table of names and member pointers, so writing and reading
 * share one list. Values are escaped to stay on one line.
 */
#include "ListRecovery.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <variant>

namespace {

// The first line of every list; the parser refuses a text whose first line differs from it in any
// way.
constexpr char kHead[] = "quorvel list 1";
constexpr char kRowBegin[] = "[row]";
constexpr char kListEnd[] = "[end]";

// One field of a record: its name in the file and where it lives.
template <typename T>
struct TField {
  const char *Name;
  // Holds a pointer to a member of one of these types. std::visit then picks the matching
  // ValueText or ParseValue at compile time.
  std::variant<std::string T::*, int32_t T::*, int64_t T::*, bool T::*, float T::*, double T::*,
               TOptionTargetType T::*, TOptionNormType T::*>
      Member;
};

// Names are written and read exactly as given here; a line whose name no entry has is skipped when
// read.
const TField<TInputOptions> kInputFields[] = {
    {"FileName", &TInputOptions::FileName},   {"FileFormat", &TInputOptions::FileFormat},
    {"TimeStart", &TInputOptions::TimeStart}, {"ProgramID", &TInputOptions::ProgramID},
    {"ExtOptions", &TInputOptions::ExtOptions}, {"Tag", &TInputOptions::Tag},
};

const TField<TOutputOptions> kOutputFields[] = {
    {"FileName", &TOutputOptions::FileName},
    {"FileExt", &TOutputOptions::FileExt},
    {"FileFormat", &TOutputOptions::FileFormat},
    {"PacketSize", &TOutputOptions::PacketSize},
    {"MuxRate", &TOutputOptions::MuxRate},
    {"MuxDelay", &TOutputOptions::MuxDelay},
    {"MuxPreload", &TOutputOptions::MuxPreload},
    {"AudioCodec", &TOutputOptions::AudioCodec},
    {"AudioPreset", &TOutputOptions::AudioPreset},
    {"DisableAudio", &TOutputOptions::DisableAudio},
    {"AudioVolume", &TOutputOptions::AudioVolume},
    {"LoudnessNormalize", &TOutputOptions::LoudnessNormalize},
    {"AudioChannels", &TOutputOptions::AudioChannels},
    {"AudioSampleRate", &TOutputOptions::AudioSampleRate},
    {"AudioBitrate", &TOutputOptions::AudioBitrate},
    {"AudioBitRateTolerance", &TOutputOptions::AudioBitRateTolerance},
    {"AudioLanguage", &TOutputOptions::AudioLanguage},
    {"AudioSyncMethod", &TOutputOptions::AudioSyncMethod},
    {"AudioTag", &TOutputOptions::AudioTag},
    {"VideoCodec", &TOutputOptions::VideoCodec},
    {"VideoPreset", &TOutputOptions::VideoPreset},
    {"DisableVideo", &TOutputOptions::DisableVideo},
    {"FrameRate", &TOutputOptions::FrameRate},
    {"FrameSize", &TOutputOptions::FrameSize},
    {"FrameAspectRatio", &TOutputOptions::FrameAspectRatio},
    {"CropTop", &TOutputOptions::CropTop},
    {"CropBottom", &TOutputOptions::CropBottom},
    {"CropLeft", &TOutputOptions::CropLeft},
    {"CropRight", &TOutputOptions::CropRight},
    {"GroupPictureSize", &TOutputOptions::GroupPictureSize},
    {"VideoBitrate", &TOutputOptions::VideoBitrate},
    {"VideoMaxRate", &TOutputOptions::VideoMaxRate},
    {"VideoMinRate", &TOutputOptions::VideoMinRate},
    {"VideoBitRateTolerance", &TOutputOptions::VideoBitRateTolerance},
    {"VideoBufSize", &TOutputOptions::VideoBufSize},
    {"VideoSyncMethod", &TOutputOptions::VideoSyncMethod},
    {"VideoTag", &TOutputOptions::VideoTag},
    {"VideoFilters", &TOutputOptions::VideoFilters},
    {"VideoLanguage", &TOutputOptions::VideoLanguage},
    {"SubtitleCodec", &TOutputOptions::SubtitleCodec},
    {"SubtitlePreset", &TOutputOptions::SubtitlePreset},
    {"DisableSubtitle", &TOutputOptions::DisableSubtitle},
    {"SubtitleLanguage", &TOutputOptions::SubtitleLanguage},
    {"InputSync", &TOutputOptions::InputSync},
    {"CopyTimestamp", &TOutputOptions::CopyTimestamp},
    {"TimeStart", &TOutputOptions::TimeStart},
    {"TimeLength", &TOutputOptions::TimeLength},
    {"TargetType", &TOutputOptions::TargetType},
    {"NormType", &TOutputOptions::NormType},
    {"NormDefault", &TOutputOptions::NormDefault},
    {"CustomHook", &TOutputOptions::CustomHook},
    {"Join", &TOutputOptions::Join},
    {"ExtOptions", &TOutputOptions::ExtOptions},
    {"Tag", &TOutputOptions::Tag},
};

// Written and read with the prefix "out.Info."; these are fields of the output record's Info
// member.
const TField<TStreamInfo> kInfoFields[] = {
    {"TimeStamp", &TStreamInfo::TimeStamp}, {"Year", &TStreamInfo::Year},
    {"Track", &TStreamInfo::Track},         {"Title", &TStreamInfo::Title},
    {"Author", &TStreamInfo::Author},       {"Copyright", &TStreamInfo::Copyright},
    {"Comment", &TStreamInfo::Comment},     {"Album", &TStreamInfo::Album},
    {"Genre", &TStreamInfo::Genre},
};

// The row's own facts, held in a plain record so they share the field table's code.
struct TItemFields {
  // State holds StateName's text rather than the enum's number.
  std::string Source, State, Time, Size, Output, WhyCode, WhySentence, WhyDetail;
  int32_t PresetId = 0, Progress = 0;
  int64_t DurationUs = 0;
  bool HasVideo = true, HasAudio = true, Probed = false;
};

const TField<TItemFields> kItemFields[] = {
    {"source", &TItemFields::Source},         {"preset", &TItemFields::PresetId},
    {"state", &TItemFields::State},           {"progress", &TItemFields::Progress},
    {"time", &TItemFields::Time},             {"size", &TItemFields::Size},
    {"output", &TItemFields::Output},         {"duration", &TItemFields::DurationUs},
    {"video", &TItemFields::HasVideo},        {"audio", &TItemFields::HasAudio},
    {"probed", &TItemFields::Probed},         {"reason", &TItemFields::WhyCode},
    {"reason-text", &TItemFields::WhySentence}, {"reason-detail", &TItemFields::WhyDetail},
};

// Only backslash, newline and CR are escaped, which keeps each value on one line: "a\nb" becomes
// a, backslash, n, b. "=" needs no escape, since the reader splits at the first "=" and names hold
// none.
std::string Escaped(const std::string &AText) {
  std::string out;
  for (const char c : AText) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

bool Unescaped(const std::string &AText, std::string &AOut) {
  AOut.clear();
  for (std::size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] != '\\') {
      AOut += AText[i];
      continue;
    }
    // A lone trailing backslash or an unknown escape makes the value bad, and ReadField then gives
    // -1.
    if (++i == AText.size()) return false;
    switch (AText[i]) {
      case '\\': AOut += '\\'; break;
      case 'n': AOut += '\n'; break;
      case 'r': AOut += '\r'; break;
      default: return false;
    }
  }
  return true;
}

template <typename V>
std::string ValueText(const V &AValue) {
  if constexpr (std::is_same_v<V, std::string>) {
    return Escaped(AValue);
  } else if constexpr (std::is_same_v<V, bool>) {
    return AValue ? "1" : "0";
  } else if constexpr (std::is_floating_point_v<V>) {
    char buf[64];
    // to_chars without a format writes the shortest text that reads back to the same value, so
    // floating values round-trip exactly.
    const auto r = std::to_chars(buf, buf + sizeof buf, AValue);
    return std::string(buf, r.ptr);
  } else {
    // Integers and enums are written through long long, so enums appear as their numbers.
    return std::to_string(static_cast<long long>(AValue));
  }
}

template <typename V>
bool ParseValue(const std::string &AText, V &AValue) {
  if constexpr (std::is_same_v<V, std::string>) {
    return Unescaped(AText, AValue);
  } else if constexpr (std::is_same_v<V, bool>) {
    // Only "0" and "1" are accepted, the two texts ValueText writes.
    if (AText != "0" && AText != "1") return false;
    AValue = AText == "1";
    return true;
  } else if constexpr (std::is_floating_point_v<V>) {
    const auto r = std::from_chars(AText.data(), AText.data() + AText.size(), AValue);
    // The whole text must be used, so "12x" and "" are refused.
    return r.ec == std::errc() && r.ptr == AText.data() + AText.size();
  } else if constexpr (std::is_enum_v<V>) {
    int v = 0;
    const auto r = std::from_chars(AText.data(), AText.data() + AText.size(), v);
    // Enum values are accepted only from 0 to 3.
    if (r.ec != std::errc() || r.ptr != AText.data() + AText.size() || v < 0 || v > 3) return false;
    AValue = static_cast<V>(v);
    return true;
  } else {
    const auto r = std::from_chars(AText.data(), AText.data() + AText.size(), AValue);
    return r.ec == std::errc() && r.ptr == AText.data() + AText.size();
  }
}

// "prefix.Name=value" lines of the fields that differ from a fresh record.
template <typename T, std::size_t N>
void WriteFields(std::ostringstream &AOut, const char *APrefix, const T &ARecord,
                 const TField<T> (&AFields)[N]) {
  // One value-initialised record per type, made once. A field equal to it is not written, so an
  // omitted field comes back as whatever the reader's record holds at the start.
  static const T kFresh{};
  for (const TField<T> &f : AFields)
    std::visit(
        [&](auto AMember) {
          if (ARecord.*AMember == kFresh.*AMember) return;
          AOut << APrefix << f.Name << '=' << ValueText(ARecord.*AMember) << '\n';
        },
        f.Member);
}

// Sets the field named AName of ARecord. 1: set, 0: no such field, -1: bad value.
template <typename T, std::size_t N>
int ReadField(const std::string &AName, const std::string &AValue, T &ARecord,
              const TField<T> (&AFields)[N]) {
  for (const TField<T> &f : AFields) {
    // Names are compared exactly; the first table entry with the name is used.
    if (AName != f.Name) continue;
    return std::visit([&](auto AMember) { return ParseValue(AValue, ARecord.*AMember) ? 1 : -1; },
                      f.Member);
  }
  return 0;
}

TItemFields FieldsOf(const TBatchItem &AItem) {
  TItemFields f;
  f.Source = AItem.Source;
  f.PresetId = AItem.PresetId;
  f.State = StateName(AItem.State);
  f.Progress = AItem.Progress;
  f.Time = AItem.Time;
  f.Size = AItem.Size;
  f.Output = AItem.Output;
  f.DurationUs = AItem.Facts.DurationUs;
  f.HasVideo = AItem.Facts.HasVideo;
  f.HasAudio = AItem.Facts.HasAudio;
  f.Probed = AItem.Probed;
  f.WhyCode = AItem.Why.Code;
  f.WhySentence = AItem.Why.Sentence;
  f.WhyDetail = AItem.Why.Detail;
  return f;
}

bool ItemOf(const TItemFields &AFields, TBatchItem &AItem) {
  // A row needs a source and a known state name. A progress below -1 or above 100 is refused.
  if (AFields.Source.empty() || !StateFromName(AFields.State, AItem.State)) return false;
  if (AFields.Progress < -1 || AFields.Progress > 100) return false;
  AItem.Source = AFields.Source;
  AItem.PresetId = AFields.PresetId;
  AItem.Progress = AFields.Progress;
  AItem.Time = AFields.Time;
  AItem.Size = AFields.Size;
  AItem.Output = AFields.Output;
  AItem.Facts.DurationUs = AFields.DurationUs;
  AItem.Facts.HasVideo = AFields.HasVideo;
  AItem.Facts.HasAudio = AFields.HasAudio;
  AItem.Probed = AFields.Probed;
  AItem.Why = {AFields.WhyCode, AFields.WhySentence, AFields.WhyDetail};
  return true;
}

}  // namespace

std::string ListRecoveryText(const TBatchModel &AModel) {
  std::ostringstream out;
  out << kHead << '\n';
  for (int r = 0; r < AModel.Count(); ++r) {
    out << kRowBegin << '\n';
    const TItemFields item = FieldsOf(AModel.Item(r));
    // The row's own facts are written whole.
    for (const TField<TItemFields> &f : kItemFields)
      std::visit([&](auto AMember) { out << f.Name << '=' << ValueText(item.*AMember) << '\n'; },
                 f.Member);
    WriteFields(out, "in.", AModel.Input(r), kInputFields);
    WriteFields(out, "out.", AModel.Output(r), kOutputFields);
    WriteFields(out, "out.Info.", AModel.Output(r).Info, kInfoFields);
  }
  // The count lets the reader tell a complete list from one cut short after a whole row.
  out << kListEnd << ' ' << AModel.Count() << '\n';
  return out.str();
}

bool ParseListRecovery(const std::string &AText, std::vector<TRecoveredRow> &ARows,
                       std::string &AError) {
  // Cleared first and filled only on success, so after any failure the caller has no rows and
  // AError names the line.
  ARows.clear();
  std::vector<TRecoveredRow> rows;
  // Kept in step with rows. Each row's own facts are gathered here and turned into rows[i].Item
  // only after the whole text is read.
  std::vector<TItemFields> items;
  std::istringstream in(AText);
  std::string line;
  int lineNo = 0;
  auto fail = [&](const std::string &AWhy) {
    AError = "line " + std::to_string(lineNo) + ": " + AWhy;
    return false;
  };
  if (!std::getline(in, line) || line != kHead) {
    lineNo = 1;
    return fail("not a list of this program");
  }
  lineNo = 1;
  bool ended = false;
  while (std::getline(in, line)) {
    ++lineNo;
    // Nothing may follow the "[end]" line, not even an empty line.
    if (ended) return fail("text after the end of the list");
    if (line == kRowBegin) {
      rows.emplace_back();
      items.emplace_back();
      continue;
    }
    if (line.rfind(kListEnd, 0) == 0) {
      int count = -1;
      // Skips "[end]" and one separator: "[end] 3" leaves "3", which must equal the number of
      // "[row]" lines seen.
      const std::size_t at = std::strlen(kListEnd) + 1;
      if (line.size() <= at || !ParseValue(line.substr(at), count) ||
          count != static_cast<int>(rows.size()))
        return fail("the list's end does not match its rows");
      ended = true;
      continue;
    }
    const std::size_t eq = line.find('=');
    // A field line needs an "=" and a row opened before it.
    if (eq == std::string::npos || rows.empty()) return fail("not a field of a row");
    const std::string name = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    TRecoveredRow &row = rows.back();
    int found = 0;
    // "out.Info." is tested before "out." because "out." is a prefix of it. 9, 4 and 3 are the
    // lengths of the prefixes cut off.
    if (name.rfind("out.Info.", 0) == 0)
      found = ReadField(name.substr(9), value, row.Output.Info, kInfoFields);
    else if (name.rfind("out.", 0) == 0)
      found = ReadField(name.substr(4), value, row.Output, kOutputFields);
    else if (name.rfind("in.", 0) == 0)
      found = ReadField(name.substr(3), value, row.Input, kInputFields);
    else
      found = ReadField(name, value, items.back(), kItemFields);
    if (found < 0) return fail("bad value of " + name);
    // A field this version does not know (written by a newer one) is passed over.
  }
  if (!ended) return fail("the list has no end (cut short)");
  // Source and state are checked only here, because their lines may come anywhere within the row.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!ItemOf(items[i], rows[i].Item)) {
      lineNo = 0;
      return fail("row " + std::to_string(i + 1) + " lacks its source or state");
    }
  ARows = std::move(rows);
  return true;
}

bool ReplaceFileText(const std::string &AFile, const std::string &AText, std::string &AError) {
  // The temporary sits beside the target, so the rename stays within one file system.
  const std::string temp = AFile + ".new";
  // Mode 0600 lets only the owner read the new list. O_TRUNC discards a temporary left by an
  // earlier failed run.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    AError = temp + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < AText.size()) {
    const ssize_t n = ::write(fd, AText.data() + done, AText.size() - done);
    // An interrupted write is retried, and a short write goes on from done.
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 is also taken as failure, so the loop cannot spin without progress.
    if (n <= 0) {
      AError = temp + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // On disk before the rename, so that a power cut leaves the old list or the new one.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    AError = temp + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  // On POSIX, rename over an existing file replaces it in one step, so the file holds either the
  // old text or the new.
  if (std::rename(temp.c_str(), AFile.c_str()) != 0) {
    AError = AFile + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}
