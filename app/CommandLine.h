// Files named on the command line ("quorvel FILE…", or a file manager's "open with"):
// absolute local paths, in their order.
#pragma once

#include <QStringList>
#include <string>
#include <vector>

// AArguments without the program's own name. Relative paths are taken from the
// current folder, "file://" addresses as their local path; other addresses are left out.
[[nodiscard]] std::vector<std::string> CommandLineFiles(const QStringList &AArguments);
