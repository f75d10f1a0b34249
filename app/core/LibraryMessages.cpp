/*
 * Builds the message shown when a library fails to load: what cannot be done, the loader's reason,
 * where it looked, and which packages to install.
 */
#include "LibraryMessages.h"

#include <filesystem>
#include <system_error>

std::string LibraryLoadMessage(TLibraryNeed ANeed, const std::string &ALoaderError,
                               const std::string &AFolder) {
  std::string text;
  switch (ANeed) {
    case TLibraryNeed::Adding:
      text = "无法加载媒体库，不能添加文件。";
      break;
    case TLibraryNeed::Preview:
      text = "无法加载媒体库，不能预览。";
      break;
    case TLibraryNeed::Sound:
      text = "无法加载声音库 SDL2，预览只播放画面，没有声音。";
      break;
  }
  text += "\n\n原因：" + ALoaderError + "\n查找位置：";
  if (!AFolder.empty()) {
    std::error_code ec;
    text += AFolder;
    // The error_code keeps is_directory from throwing; a folder that cannot be checked is reported
    // as missing.
    if (!std::filesystem::is_directory(AFolder, ec)) text += "（文件夹不存在）";
    text += "，然后是";
  }
  text += "系统的库目录。\n\n";
  if (ANeed == TLibraryNeed::Sound)
    text += "请安装 Debian 软件包 libsdl2-2.0-0。";
  else
    text +=
        "请安装 Debian 软件包 libavcodec59、libavformat59、libavfilter8、libavutil57、"
        "libswscale6 和 libswresample4，或把这些库放进上面的文件夹。";
  return text;
}
