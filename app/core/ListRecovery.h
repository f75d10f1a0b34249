// The conversion list kept on disk while the program runs, so that a list survives a
// crash, a kill or a power cut: every row's source, records, chosen format, state and
// cells as text. The file is replaced whole (written beside it, then renamed), so it is
// either the old list or the new one; a normal end removes it.
#pragma once

#include <string>
#include <vector>

#include "BatchModel.h"

struct TRecoveredRow {
  TBatchItem Item;
  TInputOptions Input;
  TOutputOptions Output;
};

// The text of the model's list. Fields at their defaults are left out.
[[nodiscard]] std::string ListRecoveryText(const TBatchModel &AModel);
// The rows of a recovery text. False with AError (and no rows) when the text is not a
// whole list this program wrote: a missing head or end, a bad line, a bad value.
[[nodiscard]] bool ParseListRecovery(const std::string &AText, std::vector<TRecoveredRow> &ARows,
                                     std::string &AError);

// Writes AText to AFile through a temporary file in the same folder and a rename, so a
// reader sees the old or the new text, never a mix. False with AError.
[[nodiscard]] bool ReplaceFileText(const std::string &AFile, const std::string &AText,
                                   std::string &AError);
