// Reading a command's words the GNU way: "--name value", "--name=value", "-x value",
// "-xVALUE", options and operands in any order, "--" ending the options, "-" alone an
// operand.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace cli {

struct TOptionForm {
  std::string Long;  // without its dashes: "jobs"
  char Short = 0;    // 'j'; 0 when the option has no short form
  bool TakesValue = false;
};

struct TGivenOption {
  std::size_t Form = 0;  // index in the option forms
  std::string Written;   // as written, without a value: "--jobs", "-j"
  std::string Value;
};

struct TCommandLine {
  std::vector<TGivenOption> Options;  // in the order given
  std::vector<std::string> Operands;
};

// False with a message for an unknown option, a missing value or a value given to an
// option that takes none.
[[nodiscard]] bool ParseCommandLine(const std::vector<std::string> &AArgs,
                                    const std::vector<TOptionForm> &AForms, TCommandLine &AResult,
                                    std::string &AError);

// True when "-h" or "--help" comes before any "--".
[[nodiscard]] bool AsksForHelp(const std::vector<std::string> &AArgs);

}  // namespace cli
