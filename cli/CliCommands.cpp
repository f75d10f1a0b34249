/*
 * Routes the program's command words to their handlers and implements the shared ones: the help,
 * usage and version texts, the info command and the loading of the media libraries. Run checks the
 * first word for help and version, then looks it up in the command table and hands the remaining
 * words to Info, Presets or Convert. Each handler writes results to the given output stream and
 * messages to the given error stream, and returns an exit status. Convert decides between the
 * preset batch and the engine's own argument form before any parsing. All library loading goes
 * through one shared loader, so once the libraries are loaded, later calls return at once without
 * touching the library path.
 */
#include "CliCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "AVProbe.h"
#include "AppPaths.h"
#include "CommandLine.h"
#include "ConvertCommand.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "FailureReasons.h"
#include "InfoJson.h"
#include "PresetConvert.h"
#include "ProductInfo.h"
#include "TerminalView.h"

namespace cli {
namespace {

// "-p ID" (also "-pID"), "--" or any long option selects a preset batch; otherwise the
// words are the engine's own arguments ("-vcodec copy") and the command writes its
// progress to the terminal itself.
bool PresetForm(const std::vector<std::string> &AArgs) {
  // Every word is checked, so a preset marker anywhere, before or after the files, selects the
  // batch form.
  for (const std::string &a : AArgs) {
    if (a.rfind("--", 0) == 0) return true;  // "--" itself too: the engine never takes it
    // Only digits may follow "-p". So "-p12" counts, and so does a bare "-p" whose ID is the next
    // word, while a word like "-pfoo" stays an engine option.
    if (a.rfind("-p", 0) == 0 && a.size() >= 2 &&
        a.find_first_not_of("0123456789", 2) == std::string::npos)
      return true;
  }
  return false;
}

int Convert(const std::vector<std::string> &AArgs, std::ostream &AOut, std::ostream &AErr) {
  // Help is printed here only for the preset form or when "-h"/"--help" is the very first word. In
  // the engine form a later "-h" is left to the engine, whose switches include "h".
  if (AsksForHelp(AArgs) && (PresetForm(AArgs) || AArgs[0] == "-h" || AArgs[0] == "--help")) {
    AOut << HelpText();
    return kExitOk;
  }
  // The engine form writes its progress and messages straight to the process's stderr, so AOut and
  // AErr are not passed on.
  if (!PresetForm(AArgs)) return RunConvertCommand(AArgs);
  TBatchConsole console{AOut, AErr};
  // Progress is drawn only for a person: on the error stream, when it is a terminal.
  if (&AErr == &std::cerr && IsTerminal(STDERR_FILENO)) {
    console.Progress = true;
    console.Columns = TerminalColumns(STDERR_FILENO);
  }
  return RunPresetConvert(AArgs, console);
}

// One row of the command table: the word that selects the command, and the handler that receives
// the words after it.
struct TCommand {
  const char *Name;
  int (*Run)(const std::vector<std::string> &, std::ostream &, std::ostream &);
};

// Run searches these rows in order; a word matching none of them is an unknown command.
const TCommand kCommands[] = {{"info", &Info}, {"presets", &Presets}, {"convert", &Convert}};

std::string ProgramFolder() {
  char buf[PATH_MAX] = {0};
  // readlink adds no terminating zero, so the byte count n, not the buffer's end, bounds the
  // string.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // On any failure the folder is empty, and LibAVFolder then works from that empty folder.
  if (n <= 0) return "";
  std::string path(buf, static_cast<size_t>(n));
  // Keeps the trailing slash: "/opt/x/bin/tool" gives "/opt/x/bin/". A path without any slash
  // gives "", since npos plus one wraps to 0.
  return path.substr(0, path.rfind('/') + 1);
}

// Unpacks a version number that holds major, minor and micro in bits 16 and up, 8 to 15 and 0 to
// 7: 0x3A0C64 gives "58.12.100".
std::string LibraryVersion(unsigned AVersion) {
  return std::to_string(AVersion >> 16) + "." + std::to_string((AVersion >> 8) & 0xFF) + "." +
         std::to_string(AVersion & 0xFF);
}

}  // namespace

std::string UsageText() {
  return "usage: quorvel-cli convert -p ID [OPTION]... FILE|FOLDER...\n"
         "       quorvel-cli convert [ENGINE OPTION]... -i INPUT... OUTPUT\n"
         "       quorvel-cli info [--json] FILE\n"
         "       quorvel-cli presets [--json] [FILTER]...\n"
         "\"quorvel-cli --help\" explains them all.\n";
}

std::string HelpText() {
  // The default folder is read at each call, so the help names the folder in effect now.
  std::string defaultDir = DefaultOutputDir();
  return "usage: quorvel-cli COMMAND [OPTION]... [ARGUMENT]...\n"
         "Converts video and audio files with the presets of the Quorvel window.\n"
         "\n"
         "Commands:\n"
         "  convert -p ID [OPTION]... FILE|FOLDER...\n"
         "        convert the files, and the audio and video files of the folders, with\n"
         "        preset ID (\"quorvel-cli presets\" lists them)\n"
         "  convert [ENGINE OPTION]... -i INPUT... [ENGINE OPTION]... OUTPUT\n"
         "        one conversion with the engine's own options (\"-vcodec copy\", \"-b 800k\");\n"
         "        a value no option sets is the encoder's own default\n"
         "  info [--json] FILE\n"
         "        the media information of FILE, as text or as one JSON object\n"
         "  presets [--json] [FILTER]...\n"
         "        the presets with their extension, codecs and preselected options; each\n"
         "        FILTER keeps those whose id, extension or codec is FILTER or whose category\n"
         "        or name contains it (\"presets mp4\", \"presets libx264\", \"presets 手机\")\n"
         "  help, -h, --help   this text (also \"COMMAND --help\")\n"
         "  --version          the program's version and the versions of the loaded libraries\n"
         "\n"
         "Options of convert -p:\n"
         "  -p, --preset=ID     the preset (required)\n"
         "  -o, --output=DIR    the output folder, made when missing; default: the window's\n"
         "                      output folder (now " +
         defaultDir +
         ")\n"
         "  -j, --jobs=N        files converted at once, 1 to 64; default: as many as the\n"
         "                      window's \"自动\" picks for the list\n"
         "      --overwrite     replace an existing output instead of naming it \"(New_n)\"\n"
         "      --keep-failed   keep a failed output under its name instead of removing it\n"
         "      --no-copy       encode every stream, even one that already is what the preset writes\n"
         "      --json          the results as JSON lines on stdout (see below)\n"
         "      --size=W*H  --vb=KBPS  --fps=R  --aspect=A  --ab=KBPS  --ar=HZ  --ac=1|2\n"
         "                      one of the items the preset offers (\"keep\": the source's own\n"
         "                      size, rate or aspect); a wrong one lists those it offers\n"
         "      --size=MB       the size the file must fit, in megabytes of 1,000,000 bytes\n"
         "                      (\"25\", \"9.5\"): the video is encoded in two passes at the bit\n"
         "                      rate that fills 90-100 %, never more; a size too small for a\n"
         "                      watchable picture fails that file and names the least size\n"
         "      --start=T  --end=T  cut a part: 1:05, 00:01:05.250 or seconds; exact to the\n"
         "                      picture when encoded, from the key picture before T when\n"
         "                      copied\n"
         "      --loudnorm      even loudness (\"音量标准化\"): the sound is measured, then brought\n"
         "                      to -16 LUFS with true peaks at most -1.5 dBTP (EBU R128); a\n"
         "                      silent source stays as it is; not with presets that copy\n"
         "  --                  what follows are files, even when they begin with \"-\"\n"
         "Options are written \"--jobs=2\" or \"--jobs 2\", \"-j2\" or \"-j 2\", before or after "
         "the\n"
         "files. A folder stands for its files, not its sub-folders; its files that are not\n"
         "audio or video (by their extension) are skipped and counted as skipped. A file given\n"
         "twice is converted once. Sources are never overwritten.\n"
         "\n"
         "Output:\n"
         "  stdout carries the results only: a line per file (\"finished: SOURCE -> OUTPUT\n"
         "  (SIZE)\", \"failed: SOURCE: REASON\") and a summary, or with --json one JSON object\n"
         "  per line. The events, their fields and the reason codes are a stable interface,\n"
         "  described in cli-json.md (docs/ of the sources; share/doc/quorvel/ once installed).\n"
         "  stderr carries the reasons in words and the notes, and the progress lines when it\n"
         "  is a terminal (one per running file, fitted to the terminal's width).\n"
         "\n"
         "Exit status:\n"
         "  0    every file was converted\n"
         "  1    no file was converted (each failed or was skipped, there was none, or the\n"
         "       run could not start: the libraries, the output folder)\n"
         "  2    the command line is wrong\n"
         "  3    some files were converted and others not (failed, ended early, skipped)\n"
         "  130  stopped by Ctrl+C (SIGINT): the running conversions end as a stop and keep\n"
         "       what they converted, under their final names; 143 for SIGTERM. A second\n"
         "       Ctrl+C ends the program at once.\n"
         "  141  stdout was closed (\"| head -1\"): the batch stops as on Ctrl+C\n"
         "  Files of folders skipped as not audio or video count for nothing. The engine form\n"
         "  exits 0 when its conversion finished, 1 when not, 2 and 130 alike.\n";
}

std::string VersionText() {
  std::string s = std::string("quorvel-cli ") + kProductVersionNumber + "\n";
  std::string err;
  // The program version is printed even when loading fails; the loader's message then takes the
  // place of the library lines.
  if (!LoadLibrariesBesideProgram(kQueueLibraries, err))
    return s + "libraries: not loaded: " + err + "\n";
  s += std::string("libraries: FFmpeg ") + ff::util.av_version_info() + "\n";
  const std::pair<const char *, unsigned> versions[] = {
      {"libavutil", ff::util.avutil_version()},
      {"libavcodec", ff::codec.avcodec_version()},
      {"libavformat", ff::format.avformat_version()},
      {"libavfilter", ff::filter.avfilter_version()},
      {"libswscale", ff::scale.swscale_version()},
      {"libswresample", ff::resample.swresample_version()}};
  for (const auto &[name, version] : versions) {
    std::string padded = std::string("  ") + name;
    // Each name is padded to 17 characters so the version numbers line up in one column; the
    // longest, "  libswresample", is 15.
    padded.resize(17, ' ');
    s += padded + LibraryVersion(version) + "\n";
  }
  return s;
}

std::string LibAVFolder(const std::string &AProgramFolder) {
  // Beside the program, or <prefix>/lib/quorvel/LibAV when installed.
  return TAppPaths::FromEnvironment(AProgramFolder).ProgramFile("LibAV");
}

bool LoadLibrariesBesideProgram(TLibraries ALibraries, std::string &AErrMsg) {
  // The loader is shared by the whole process, so libraries loaded by an earlier command stay
  // loaded and this returns true at once.
  TFFmpegLoader &loader = FFLoader();
  if (loader.Loaded(ALibraries)) return true;
  loader.SetLibraryPath(LibAVFolder(ProgramFolder()));
  if (loader.Load(ALibraries)) return true;
  // The loader's message is passed up unchanged; callers print it as the whole error line.
  AErrMsg = loader.LastErrMsg();
  return false;
}

bool LoadLibrariesBesideProgram(std::string &AErrMsg) {
  // The probe set is what info needs, while VersionText asks for kQueueLibraries.
  return LoadLibrariesBesideProgram(kProbeLibraries, AErrMsg);
}

int Info(const std::vector<std::string> &AArgs, std::ostream &AOut, std::ostream &AErr) {
  // A "-h" or "--help" before any "--" wins over every other word, even a wrong one.
  if (AsksForHelp(AArgs)) {
    AOut << HelpText();
    return kExitOk;
  }
  TCommandLine line;
  std::string error;
  // Only --json is accepted, and it takes no value. An empty operand counts as missing, so info ""
  // is a usage error rather than a probe of nothing.
  if (!ParseCommandLine(AArgs, {{"json", 0, false}}, line, error) || line.Operands.size() != 1 ||
      line.Operands[0].empty()) {
    AErr << "quorvel-cli: " << (error.empty() ? "info takes one FILE" : error) << "\n"
         << "usage: quorvel-cli info [--json] FILE\n";
    return kExitUsage;
  }
  // Because --json is the only form, any parsed option means JSON output; giving it twice changes
  // nothing.
  const bool json = !line.Options.empty();
  const std::string &file = line.Operands[0];
  struct stat sb {};
  // A folder is rejected before the probe. A failing stat falls through, so the open check below
  // can explain the failure.
  if (::stat(file.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) {
    AErr << "quorvel-cli: " << file << ": 这是一个文件夹，info 需要一个文件。\n";
    return kExitFailed;
  }
  // The system's answer for a file that cannot be opened says more than the probe's.
  if (const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    ::close(fd);
  } else if (errno != ENOENT) {
    // ENOENT falls through to the probe, which reports the failure itself. Other errors, such as
    // EACCES, get the system's explanation here, with status 1.
    const TFailureReason why = ExplainSourceOpenError(errno, file);
    AErr << "quorvel-cli: " << file << ": " << why.Sentence << "\n  " << why.Detail << "\n";
    return kExitFailed;
  }
  // The libraries are loaded only after the file checks, so a wrong path fails without loading
  // them.
  if (!LoadLibrariesBesideProgram(error)) {
    AErr << error << "\n";
    return kExitFailed;
  }
  TAVProbe probe;
  if (!probe.LoadFile(file, "")) {
    AErr << probe.LastErrMsg() << "\n";
    return kExitFailed;
  }
  // A newline ends the JSON object's line; the plain text is written exactly as the probe formats
  // it.
  AOut << (json ? InfoJson(probe) + "\n" : probe.FileInfoText());
  return kExitOk;
}

int Run(const std::vector<std::string> &AArgs, std::ostream &AOut, std::ostream &AErr) {
  // No words at all is a usage error: the short usage goes to stderr and the status is 2.
  if (AArgs.empty()) {
    AErr << UsageText();
    return kExitUsage;
  }
  const std::string &first = AArgs[0];
  // Help and version are recognized only as the first word; the same words after a command go to
  // that command.
  if (first == "help" || first == "-h" || first == "--help") {
    AOut << HelpText();
    return kExitOk;
  }
  if (first == "--version" || first == "version") {
    AOut << VersionText();
    return kExitOk;
  }
  for (const TCommand &c : kCommands)
    if (first == c.Name) return c.Run({AArgs.begin() + 1, AArgs.end()}, AOut, AErr);
  AErr << "quorvel-cli: unknown command \"" << first << "\"\n" << UsageText();
  return kExitUsage;
}

}  // namespace cli
