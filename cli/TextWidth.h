// Terminal columns of UTF-8 text: ideographs and other wide characters take two, combining
// marks none. Bytes that are not UTF-8 take one each.
#pragma once

#include <cstddef>
#include <string>

namespace cli {

[[nodiscard]] std::size_t DisplayWidth(const std::string &AText);
// The longest start of AText that takes at most AColumns, cut between whole characters.
[[nodiscard]] std::string CutToWidth(const std::string &AText, std::size_t AColumns);
// AText when it fits in AColumns, else its start with "..." after it, in AColumns.
[[nodiscard]] std::string FitToWidth(const std::string &AText, std::size_t AColumns);

}  // namespace cli
