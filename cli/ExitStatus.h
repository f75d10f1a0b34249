// Exit statuses of quorvel-cli, for every command and the engine form (documented in its
// help and the README: scripts rely on them).
#pragma once

namespace cli {

inline constexpr int kExitOk = 0;              // every file converted
inline constexpr int kExitFailed = 1;          // none converted, or the run could not start
inline constexpr int kExitUsage = 2;           // the command line is wrong
inline constexpr int kExitSome = 3;            // some converted, others not
inline constexpr int kExitInterrupted = 130;   // SIGINT (128 + the signal for the others)
inline constexpr int kExitOutputClosed = 141;  // stdout's reader went away (128 + SIGPIPE)

}  // namespace cli
