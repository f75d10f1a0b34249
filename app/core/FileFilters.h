// The file-type list of the file choosers.
#pragma once

#include <string>
#include <vector>

#include "Platform.h"

[[nodiscard]] const std::vector<TFileFilter> &SourceFileFilters();

// True when the file name ends in one of the extensions the file choosers offer for
// sources (any case): the files of a folder that are taken as audio or video.
[[nodiscard]] bool HasSourceExtension(const std::string &AFileName);
