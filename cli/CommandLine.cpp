/*
 * Splits a command's words into recognized options and operands, using a table of option forms,
 * and detects a request for help. Each call starts from an empty result and stops at the first bad
 * option, leaving what was read so far in AResult.
 */
#include "CommandLine.h"

namespace cli {

bool ParseCommandLine(const std::vector<std::string> &AArgs, const std::vector<TOptionForm> &AForms,
                      TCommandLine &AResult, std::string &AError) {
  AResult = {};
  for (std::size_t i = 0; i < AArgs.size(); ++i) {
    const std::string &a = AArgs[i];
    if (a == "--") {
      AResult.Operands.insert(AResult.Operands.end(), AArgs.begin() + i + 1, AArgs.end());
      break;
    }
    // Words that do not start with a dash, and "-" alone, are operands, so options and operands
    // may mix in any order.
    if (a.size() < 2 || a[0] != '-') {
      AResult.Operands.push_back(a);
      continue;
    }
    TGivenOption given;
    bool attached = false;  // the value came with the option's word
    std::size_t found = AForms.size();
    if (a[1] == '-') {
      const std::size_t eq = a.find('=');
      // The name ends at the first '=': "--jobs=2" names "jobs" with the value "2". If several
      // forms match, the first one wins.
      const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      for (std::size_t s = 0; s < AForms.size() && found == AForms.size(); ++s)
        if (AForms[s].Long == name) found = s;
      given.Written = "--" + name;
      if (eq != std::string::npos) {
        given.Value = a.substr(eq + 1);
        attached = true;
      }
    } else {
      for (std::size_t s = 0; s < AForms.size() && found == AForms.size(); ++s)
        if (AForms[s].Short == a[1]) found = s;
      // Only the second character names a short option, so "-j2" is -j with the value "2" and
      // "-xy" is -x with the value "y".
      given.Written = a.substr(0, 2);
      if (a.size() > 2) {
        given.Value = a.substr(2);
        attached = true;
      }
    }
    if (found == AForms.size()) {
      AError = "unknown option " + (a[1] == '-' ? given.Written : a);
      return false;
    }
    given.Form = found;
    if (!AForms[found].TakesValue) {
      if (attached) {
        AError = given.Written + " takes no value";
        return false;
      }
    } else if (!attached) {
      if (i + 1 >= AArgs.size()) {
        AError = given.Written + " needs a value";
        return false;
      }
      // The next word is taken as the value even when it begins with a dash.
      given.Value = AArgs[++i];
    }
    AResult.Options.push_back(std::move(given));
  }
  return true;
}

bool AsksForHelp(const std::vector<std::string> &AArgs) {
  for (const std::string &a : AArgs) {
    // Words after "--" are operands, so a file named "-h" there is not a request for help.
    if (a == "--") return false;
    if (a == "-h" || a == "--help") return true;
  }
  return false;
}

}  // namespace cli
