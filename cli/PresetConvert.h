// "quorvel-cli convert -p ID ...": a batch converted with a preset exactly as the window
// adds and runs it: profile from the preset's row confirmed with the given choices, the
// window's records, naming and source protection, and the task queue.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "BatchModel.h"
#include "BatchRows.h"
#include "BatchReporter.h"
#include "ConversionProfile.h"
#include "PresetConvertArgs.h"

class TFFmpegQueue;

namespace cli {

// The sources in the order their tasks are queued: files as given, the files of a folder
// in natural name order as the window adds them ("clip_2" before "clip_10"; sub-folders
// left out).
[[nodiscard]] std::vector<std::string> ExpandSources(const std::vector<std::string> &APaths);

// The output folder of system.ini, as the window uses it.
[[nodiscard]] std::string DefaultOutputDir();

// AGiven (-o), else the default output folder: created when missing, and refused with a
// sentence in AError when it names a file, cannot be created or takes no new file.
[[nodiscard]] bool ResolveOutputDir(const std::string &AGiven, std::string &ADir,
                                    std::string &AError);

// The sources of a batch as ExpandSources orders them, each file once.
struct TSourceList {
  std::vector<std::string> Files;     // to convert
  std::vector<std::string> NotMedia;  // files of folders that are not audio or video
  std::vector<std::string> Repeated;  // a file given again (by any path): left out
};
[[nodiscard]] TSourceList CollectSources(const std::vector<std::string> &APaths);

// Fills the profile from the preset and the choices (one file: named after that file;
// several: only the extension counts). False with a message when the preset is unknown.
[[nodiscard]] bool ConfigureBatchProfile(const TPresetConvertArgs &AArgs,
                                         const std::vector<std::string> &ASources,
                                         const std::string &AOutputDir,
                                         TConversionProfile &AProfile, std::string &AError);

// Sets ACount rows of AModel up from AFirst on, each from its Source: probes it, names its
// output and queues its task. Unreadable sources and sources the queue refuses become
// Skipped / Failed rows with their reason; the others stay Ready with their task
// (TBatchModel::AddTask, in step with the queue's tasks). Names never fall on a source nor
// on an output named earlier in the same batch. AProtected, when given, holds the names no
// output may take (the batch's sources and earlier outputs) and receives the new outputs.
void QueueRows(TBatchModel &AModel, std::size_t AFirst, std::size_t ACount, TFFmpegQueue &AQueue,
               const TConversionProfile &AProfile, const std::string &AOutputDir,
               bool AOverwrite, std::vector<std::string> *AProtected = nullptr,
               bool ACopyFitting = true);
// ASources as the rows of a model of their own, set up by QueueRows: their items, Ready
// for those queued (one file's conversion in tests and benchmarks).
[[nodiscard]] std::vector<TBatchItem> QueueBatch(TFFmpegQueue &AQueue,
                                                 const TConversionProfile &AProfile,
                                                 const std::vector<std::string> &ASources,
                                                 const std::string &AOutputDir, bool AOverwrite,
                                                 std::vector<std::string> *AProtected = nullptr,
                                                 bool ACopyFitting = true);

// The whole command. Returns 0, 1, 2 or 130 (interrupted by SIGINT).
[[nodiscard]] int RunPresetConvert(const std::vector<std::string> &AArgs,
                                   const TBatchConsole &AConsole);

}  // namespace cli
