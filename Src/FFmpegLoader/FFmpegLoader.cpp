/*
 * Opens each media library and SDL with dlopen and binds every entry point named in the QV_FN
 * lists into that library's global table; unloading, or a missing symbol, sets the table back to
 * all null. LoadModule takes the file from the configured folder when it is there, first opening
 * that folder's copies of the libraries it needs, found by reading its ELF dynamic section, and
 * otherwise leaves the search to the dynamic linker. Load binds a handle once, then runs the
 * per-library set-up and the registered hooks. The set forms go in TLibrary order and roll the
 * whole set back on the first failure.
 */
#include "FFmpegLoader.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstring>
#include <set>

#include "FFUtils/FFUtils.h"
#include "FFmpegLogger/FFmpegLogger.h"

namespace ff {
// Every table starts with each entry null and goes back to that state through Unfix, so code that
// tests an entry for null sees whether the library is bound.
AVUtilTable util;
AVCodecTable codec;
AVFormatTable format;
AVFilterTable filter;
AVDeviceTable device;
SwScaleTable scale;
SwResampleTable resample;
SDLTable sdl;
}  // namespace ff

namespace {

// Name is the part between "lib" and ".so". The SDL row's Version is never read, because
// LibraryFileName returns a fixed name for lbSDL.
struct LibraryItem {
  const char *Name;
  int Version;  // -1: no version in the file name
};

// Rows in TLibrary order. Versions are the major versions of the headers of this build,
// so the program opens the generation it was compiled against.
const LibraryItem kLibraryTable[kLibraryCount] = {
    {"avcodec", LIBAVCODEC_VERSION_MAJOR},       {"avdevice", LIBAVDEVICE_VERSION_MAJOR},
    {"avfilter", LIBAVFILTER_VERSION_MAJOR},     {"avformat", LIBAVFORMAT_VERSION_MAJOR},
    {"avutil", LIBAVUTIL_VERSION_MAJOR},         {"swscale", LIBSWSCALE_VERSION_MAJOR},
    {"swresample", LIBSWRESAMPLE_VERSION_MAJOR}, {"SDL2-2.0", 0},
};

// Thrown by BindFunction and caught only in Load, which copies Message into FLastErrMsg.
struct BindError {
  std::string Message;
};

template <typename T>
void BindFunction(void *AHandle, T &AEntry, const char *AName, const std::string &AFile) {
  // Clears any earlier error, so the one read after a null dlsym belongs to this look-up.
  dlerror();
  void *address = dlsym(AHandle, AName);
  // Written before the check, so the failing entry is left null; entries bound before it stay set
  // until Load calls Unfix.
  AEntry = reinterpret_cast<T>(address);
  if (address == nullptr) {
    const char *err = dlerror();
    char buf[1024];
    std::snprintf(buf, sizeof buf, "Load function %s@%s error: %s", AName, AFile.c_str(),
                  err ? err : "undefined symbol");
    throw BindError{buf};
  }
}

// Only the eight specialisations below are defined, so a table type without one fails at link
// time.
template <typename Table>
void Fixup(Table &ATable, void *AHandle, const std::string &AFile);

// The same .inc lists declare the table fields in the header, so each field is bound to the symbol
// of its own name.
#define QV_FN(name) BindFunction(AHandle, ATable.name, #name, AFile);
template <>
void Fixup(ff::AVUtilTable &ATable, void *AHandle, const std::string &AFile) {
#include "syms_avutil.inc"
}
template <>
void Fixup(ff::AVCodecTable &ATable, void *AHandle, const std::string &AFile) {
#include "syms_avcodec.inc"
}
template <>
void Fixup(ff::AVFormatTable &ATable, void *AHandle, const std::string &AFile) {
#include "syms_avformat.inc"
}
template <>
void Fixup(ff::AVFilterTable &ATable, void *AHandle, const std::string &AFile) {
#include "syms_avfilter.inc"
}
template <>
void Fixup(ff::AVDeviceTable &ATable, void *AHandle, const std::string &AFile) {
#include "syms_avdevice.inc"
}
template <>
void Fixup(ff::SwScaleTable &ATable, void *AHandle, const std::string &AFile) {
#include "syms_swscale.inc"
}
template <>
void Fixup(ff::SwResampleTable &ATable, void *AHandle, const std::string &AFile) {
#include "syms_swresample.inc"
}
template <>
void Fixup(ff::SDLTable &ATable, void *AHandle, const std::string &AFile) {
#include "syms_sdl.inc"
}
#undef QV_FN

void FixupLibrary(TLibrary ALibrary, void *AHandle, const std::string &AFile) {
  switch (ALibrary) {
    case avCodec:
      Fixup(ff::codec, AHandle, AFile);
      break;
    case avDevice:
      Fixup(ff::device, AHandle, AFile);
      // Runs only when every avdevice entry bound, because a BindError thrown by Fixup skips it.
      ff::device.avdevice_register_all();
      break;
    case avFilter:
      Fixup(ff::filter, AHandle, AFile);
      break;
    case avFormat:
      Fixup(ff::format, AHandle, AFile);
      break;
    case avUtil:
      Fixup(ff::util, AHandle, AFile);
      break;
    case swScale:
      Fixup(ff::scale, AHandle, AFile);
      break;
    case swResample:
      Fixup(ff::resample, AHandle, AFile);
      break;
    case lbSDL:
      Fixup(ff::sdl, AHandle, AFile);
      break;
  }
}

void Unfix(TLibrary ALibrary) {
  switch (ALibrary) {
    case avCodec:
      ff::codec = {};
      break;
    case avDevice:
      ff::device = {};
      break;
    case avFilter:
      ff::filter = {};
      break;
    case avFormat:
      ff::format = {};
      break;
    case avUtil:
      ff::util = {};
      break;
    case swScale:
      ff::scale = {};
      break;
    case swResample:
      ff::resample = {};
      break;
    case lbSDL:
      ff::sdl = {};
      break;
  }
}

// Only a regular file counts; stat follows symbolic links, so a link to one counts too, while a
// directory or a broken link does not.
bool FileExists(const std::string &AName) {
  struct stat st {};
  return ::stat(AName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The DT_NEEDED names of a 64-bit ELF shared library; empty when the file is not one.
std::vector<std::string> NeededLibraries(const std::string &APath) {
  std::vector<std::string> names;
  const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return names;
  struct stat st {};
  // A file smaller than an ELF header yields no names.
  if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(Elf64_Ehdr))) {
    ::close(fd);
    return names;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  // The descriptor can be closed at once because the mapping stays valid without it.
  void *map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return names;
  const auto *base = static_cast<const unsigned char *>(map);
  // Tests that [off, off+len) lies in the file without adding the two, so large values cannot
  // wrap; with size 100, off 90 and len 20 it compares 20 with 10 and fails.
  auto inside = [&](uint64_t off, uint64_t len) { return off <= size && len <= size - off; };
  const auto *eh = reinterpret_cast<const Elf64_Ehdr *>(base);
  // Needs the ELF magic, the 64-bit class, program header entries of the expected size and a
  // header table that lies wholly in the file.
  if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_ident[EI_CLASS] == ELFCLASS64 &&
      eh->e_phentsize == sizeof(Elf64_Phdr) &&
      inside(eh->e_phoff, uint64_t{eh->e_phnum} * sizeof(Elf64_Phdr))) {
    const auto *ph = reinterpret_cast<const Elf64_Phdr *>(base + eh->e_phoff);
    // File offset of a virtual address, through the segment that maps it.
    auto offsetOf = [&](uint64_t vaddr, uint64_t &off) {
      for (int i = 0; i < eh->e_phnum; ++i) {
        if (ph[i].p_type == PT_LOAD && vaddr >= ph[i].p_vaddr &&
            vaddr < ph[i].p_vaddr + ph[i].p_filesz) {
          // With a segment at vaddr 0x2000 and file offset 0x1000, address 0x2100 maps to offset
          // 0x1100; only loadable segments and only their file-backed part are searched.
          off = ph[i].p_offset + (vaddr - ph[i].p_vaddr);
          return true;
        }
      }
      return false;
    };
    // Only the first PT_DYNAMIC segment that lies in the file is read; the loop breaks after it.
    for (int i = 0; i < eh->e_phnum; ++i) {
      if (ph[i].p_type != PT_DYNAMIC || !inside(ph[i].p_offset, ph[i].p_filesz)) continue;
      const auto *dyn = reinterpret_cast<const Elf64_Dyn *>(base + ph[i].p_offset);
      const size_t count = ph[i].p_filesz / sizeof(Elf64_Dyn);
      uint64_t strtab = 0, strsz = 0;
      // The first pass collects the string table's address and size, stopping at DT_NULL or at the
      // segment's end.
      for (size_t k = 0; k < count && dyn[k].d_tag != DT_NULL; ++k) {
        if (dyn[k].d_tag == DT_STRTAB) strtab = dyn[k].d_un.d_ptr;
        if (dyn[k].d_tag == DT_STRSZ) strsz = dyn[k].d_un.d_val;
      }
      uint64_t stroff = 0;
      // DT_STRTAB holds a virtual address, so it is converted to a file offset; without a usable
      // string table no names are returned.
      if (strtab == 0 || !offsetOf(strtab, stroff) || !inside(stroff, strsz)) break;
      for (size_t k = 0; k < count && dyn[k].d_tag != DT_NULL; ++k) {
        if (dyn[k].d_tag != DT_NEEDED || dyn[k].d_un.d_val >= strsz) continue;
        const char *name = reinterpret_cast<const char *>(base + stroff + dyn[k].d_un.d_val);
        // strnlen stops at the table's end, so an unterminated last name cannot run past the
        // mapping.
        names.emplace_back(name, strnlen(name, strsz - dyn[k].d_un.d_val));
      }
      break;
    }
  }
  ::munmap(map, size);
  return names;
}

// Opens, deepest first, every library that AName needs and that AFolder holds, so that
// the dynamic linker binds AName to those copies (it matches a needed name against the
// libraries already in the process) instead of searching the system for them.
void PreloadFolderDependencies(const std::string &AFolder, const std::string &AName,
                               std::set<std::string> &AVisited, std::vector<void *> &AHandles) {
  for (const std::string &dep : NeededLibraries(AFolder + AName)) {
    // AVisited is shared through the recursion, so each name is opened at most once and a cycle
    // ends; names absent from the folder are left to the system search.
    if (!AVisited.insert(dep).second || !FileExists(AFolder + dep)) continue;
    PreloadFolderDependencies(AFolder, dep, AVisited, AHandles);
    // A handle is pushed after those of its own dependencies, so AHandles ends up deepest first. A
    // failed dlopen is skipped without a message.
    if (void *h = dlopen((AFolder + dep).c_str(), RTLD_NOW | RTLD_LOCAL)) AHandles.push_back(h);
  }
}

}  // namespace

// The floating-point control word is left alone: x86_64 code computes in SSE, whose
// exceptions are masked by default, and the libraries expect exactly that.
TFFmpegLoader::TFFmpegLoader() = default;

// For a row of avcodec with version 59 this gives "libavcodec.so.59"; a row with a negative
// version gets no suffix.
std::string TFFmpegLoader::LibraryFileName(TLibrary ALibrary) {
  const LibraryItem &item = kLibraryTable[ALibrary];
  if (ALibrary == lbSDL) return "libSDL2-2.0.so.0";
  std::string name = "lib" + std::string(item.Name) + ".so";
  if (item.Version >= 0) name += "." + std::to_string(item.Version);
  return name;
}

namespace {

// The encoders HideEncoders names, and the library's own look-ups they stand in front of.
std::mutex gHiddenLock;
std::vector<std::string> gHiddenEncoders;  // guarded by gHiddenLock
// The library's own look-ups, saved so the hiding wrappers can call them.
decltype(ff::codec.avcodec_find_encoder) gRealFindEncoder = nullptr;
decltype(ff::codec.avcodec_find_encoder_by_name) gRealFindEncoderByName = nullptr;

// Matches by encoder name; a null codec is never hidden.
bool IsHidden(const AVCodec *ACodec) {
  if (ACodec == nullptr) return false;
  std::lock_guard<std::mutex> lock(gHiddenLock);
  for (const std::string &name : gHiddenEncoders)
    if (name == ACodec->name) return true;
  return false;
}

const AVCodec *FindEncoderHiding(AVCodecID AId) {
  const AVCodec *c = gRealFindEncoder(AId);
  return IsHidden(c) ? nullptr : c;
}

const AVCodec *FindEncoderByNameHiding(const char *AName) {
  const AVCodec *c = gRealFindEncoderByName(AName);
  return IsHidden(c) ? nullptr : c;
}

// Puts the hiding look-ups in front of freshly bound (or restores the library's own).
void ApplyHiddenEncoders() {
  // Saves the entry only when it is not already the wrapper, so applying again after hiding cannot
  // store the wrapper as the real look-up, which would make it call itself. After a fresh binding
  // the entry holds the library's address again and is saved anew.
  if (ff::codec.avcodec_find_encoder != &FindEncoderHiding)
    gRealFindEncoder = ff::codec.avcodec_find_encoder;
  if (ff::codec.avcodec_find_encoder_by_name != &FindEncoderByNameHiding)
    gRealFindEncoderByName = ff::codec.avcodec_find_encoder_by_name;
  // Before avcodec is first bound both are null and nothing changes; the names stay stored and
  // Load applies them when avcodec binds.
  if (gRealFindEncoder == nullptr || gRealFindEncoderByName == nullptr) return;
  bool hide = false;
  {
    std::lock_guard<std::mutex> lock(gHiddenLock);
    hide = !gHiddenEncoders.empty();
  }
  ff::codec.avcodec_find_encoder = hide ? &FindEncoderHiding : gRealFindEncoder;
  ff::codec.avcodec_find_encoder_by_name = hide ? &FindEncoderByNameHiding : gRealFindEncoderByName;
}

}  // namespace

// The new list replaces the old one whole.
void TFFmpegLoader::HideEncoders(std::vector<std::string> ANames) {
  {
    std::lock_guard<std::mutex> lock(gHiddenLock);
    gHiddenEncoders = std::move(ANames);
  }
  ApplyHiddenEncoders();
}

// Hooks are kept across unloads and run again on each later binding.
void TFFmpegLoader::AddLoadedHook(TLibrary ALibrary, std::function<void()> AHook) {
  FHooks[ALibrary].push_back(std::move(AHook));
}

bool TFFmpegLoader::LoadModule(TLibrary ALibrary) {
  const std::string name = LibraryFileName(ALibrary);
  std::string folder;
  if (!FLibraryPath.empty()) {
    folder = FLibraryPath;
    if (folder.back() != '/') folder += '/';
  }
  void *handle = nullptr;
  // The folder is used only when the library file itself is in it; otherwise the bare name goes to
  // the dynamic linker's search.
  if (!folder.empty() && FileExists(folder + name)) {
    std::set<std::string> visited{name};
    // The dependency handles are stored before the main dlopen, so a failure below can close them
    // through ReleaseDependencies.
    PreloadFolderDependencies(folder, name, visited, FStatus[ALibrary].Dependencies);
    handle = dlopen((folder + name).c_str(), RTLD_NOW | RTLD_LOCAL);
  } else {
    handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (handle == nullptr) {
    const char *err = dlerror();
    FLastErrMsg = "Load library " + folder + name + " error: " + (err ? err : "unknown error");
    ReleaseDependencies(ALibrary);
    return false;
  }
  FStatus[ALibrary].Handle = handle;
  return true;
}

bool TFFmpegLoader::Load(TLibrary ALibrary) {
  Status &st = FStatus[ALibrary];
  // An existing handle is reused; only the binding is retried.
  if (st.Handle == nullptr && !LoadModule(ALibrary)) return false;
  if (!st.Fixuped) {
    try {
      // The file name is passed only for error messages.
      FixupLibrary(ALibrary, st.Handle, LibraryFileName(ALibrary));
      st.Fixuped = true;
      // The library's own log goes to the sink from its first line on.
      if (ALibrary == avUtil && FInstallLogger) GlobalLogger().InstallAVLogCallback();
      // Puts the encoder wrappers back in front of the freshly bound look-ups.
      if (ALibrary == avCodec) ApplyHiddenEncoders();
      // Left alone, SDL's first initialisation takes over SIGINT and SIGTERM and turns them
      // into quit events nobody reads: the session's end or a kill would not end the program.
      if (ALibrary == lbSDL) ff::sdl.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
      // No protocol is registered when avformat binds: this generation takes none, and
      // "unicode:utf8:" names are served by OpenMediaInput / OpenMediaIO instead.
      for (auto &hook : FHooks[ALibrary]) hook();
    } catch (const BindError &e) {
      FLastErrMsg = e.Message;
      // Entries bound before the missing one would point into a released module.
      Unfix(ALibrary);
    }
  }
  // After a failed binding the module and its dependencies are closed, so Loaded stays false and a
  // later Load opens the file again.
  if (!st.Fixuped) Unload(ALibrary);
  return st.Fixuped;
}

bool TFFmpegLoader::Load(TLibraries ALibraries) {
  assert(!ALibraries.Empty());
  // Members go in TLibrary order. On failure every member of the set is unloaded, including those
  // loaded before this call.
  for (int i = 0; i < kLibraryCount; ++i) {
    const auto lib = static_cast<TLibrary>(i);
    if (ALibraries.Contains(lib) && !Load(lib)) {
      Unload(ALibraries);
      return false;
    }
  }
  return true;
}

bool TFFmpegLoader::Loaded(TLibrary ALibrary) const {
  // A handle without a finished binding does not count as loaded.
  return FStatus[ALibrary].Handle != nullptr && FStatus[ALibrary].Fixuped;
}

bool TFFmpegLoader::Loaded(TLibraries ALibraries) const {
  assert(!ALibraries.Empty());
  for (int i = 0; i < kLibraryCount; ++i) {
    const auto lib = static_cast<TLibrary>(i);
    if (ALibraries.Contains(lib) && !Loaded(lib)) return false;
  }
  return true;
}

void TFFmpegLoader::Unload(TLibrary ALibrary) {
  Status &st = FStatus[ALibrary];
  if (st.Fixuped) {
    // The table is cleared before dlclose, so no entry is left pointing into a released module.
    Unfix(ALibrary);
    st.Fixuped = false;
  }
  // Does nothing on a library that was never opened.
  if (st.Handle != nullptr) {
    dlclose(st.Handle);
    st.Handle = nullptr;
  }
  ReleaseDependencies(ALibrary);
}

void TFFmpegLoader::ReleaseDependencies(TLibrary ALibrary) {
  std::vector<void *> &deps = FStatus[ALibrary].Dependencies;
  // Closes in reverse of opening, so each library is closed before the ones it needs.
  for (auto it = deps.rbegin(); it != deps.rend(); ++it) dlclose(*it);
  deps.clear();
}

void TFFmpegLoader::Unload(TLibraries ALibraries) {
  assert(!ALibraries.Empty());
  for (int i = 0; i < kLibraryCount; ++i) {
    const auto lib = static_cast<TLibrary>(i);
    if (ALibraries.Contains(lib)) Unload(lib);
  }
}

TFFmpegLoader &FFLoader() {
  static TFFmpegLoader loader;
  return loader;
}

std::string DefaultLibraryPath() {
  // Concatenated directly, so ProgramFolder's result needs a trailing separator.
  const std::string beside = ProgramFolder() + "LibAV";
  // An installed program: <prefix>/bin beside <prefix>/lib/quorvel/LibAV.
  const std::string installed = ProgramFolder() + "../lib/quorvel/LibAV";
  struct stat sb {};
  // The installed folder is used only when the one beside the program is missing and the installed
  // one is a directory; otherwise the folder beside is returned even if it does not exist.
  if (::stat(beside.c_str(), &sb) != 0 && ::stat(installed.c_str(), &sb) == 0 &&
      S_ISDIR(sb.st_mode))
    return installed;
  return beside;
}

bool AVLibLoaded(TLibraries ALibraries) {
  return FFLoader().Loaded(ALibraries);
}

bool LoadAVLib(TLibraries ALibraries, const std::string &APath, std::string &AErrMsg) {
  TFFmpegLoader &loader = FFLoader();
  // The folder is overwritten for every later load, LoadOnFirstUse included.
  loader.SetLibraryPath(APath);
  if (loader.Load(ALibraries)) return true;
  AErrMsg = loader.LastErrMsg();
  return false;
}

void UnloadAVLib(TLibraries ALibraries) {
  FFLoader().Unload(ALibraries);
}

bool LoadOnFirstUse(TLibrary ALibrary, std::string &AErrMsg) {
  static std::mutex lock;
  // Keeps the check and the load together, so two threads cannot both load the same library; the
  // loader's own methods take no lock.
  std::lock_guard<std::mutex> g(lock);
  TFFmpegLoader &loader = FFLoader();
  if (loader.Loaded(ALibrary) || loader.Load(ALibrary)) return true;
  AErrMsg = loader.LastErrMsg();
  return false;
}

std::mutex &CodecLock() {
  static std::mutex lock;
  return lock;
}
