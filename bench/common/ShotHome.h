// What the screenshot programs share: a home of their own for the window, and serving the
// window's events for a while.
#pragma once

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "AppPaths.h"

namespace qvbench {

// The program folder, home and settings folder of a window under ARoot, made if missing.
inline TAppPaths ShotHome(const std::string &ARoot) {
  std::filesystem::create_directories(ARoot + "/bin");
  TAppPaths paths;
  paths.ProgramDir = ARoot + "/bin";
  paths.HomeDir = ARoot;
  paths.ConfigHome = ARoot + "/.config";
  return paths;
}

// Serves the window's events for AMs milliseconds.
inline void Wait(int AMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs);
  while (std::chrono::steady_clock::now() < end) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace qvbench
