// The lines of "convert --json": one JSON object per line on stdout. Their members are a
// stable interface for scripts (docs/cli-json.md); add members, never rename them.
#pragma once

#include <string>

#include "BatchRows.h"

namespace cli {

// A running file's report. AOrdinal: the file's place (its row) in the batch.
[[nodiscard]] std::string JsonProgressEvent(int64_t AOrdinal, const TBatchItem &AItem,
                                            const TRunningState &ARun);
// A file's one end. ARecords: its output records (which streams it copies); ARun: its
// reports, or nullptr when it never ran; AOutputSize: the bytes of its output on disk.
[[nodiscard]] std::string JsonEndEvent(int64_t AOrdinal, const TBatchItem &AItem,
                                       const TOutputOptions &ARecords, const TRunningState *ARun,
                                       int64_t AOutputSize);
// The batch's last line.
[[nodiscard]] std::string JsonSummaryEvent(const TBatchCounts &ACounts, bool AInterrupted,
                                           double ASeconds);

}  // namespace cli
