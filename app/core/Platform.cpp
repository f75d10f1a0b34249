/*
 * Reads the test guard from the environment, and words the message for a target the desktop could
 * not open, checking for a mail link, an address with "://", a folder and a missing path, in that
 * order.
 */
#include "Platform.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

bool RunningUnderTest() {
  const char *v = std::getenv("QUORVEL_TEST");
  // Unset, empty and "0" all mean not under test; any other value turns the guard on.
  return v && *v && std::strcmp(v, "0") != 0;
}

std::string CannotOpenText(const std::string &APathOrUrl) {
  if (APathOrUrl.rfind("mailto:", 0) == 0)
    return "没有找到可以写邮件的程序。请用您的邮件程序写信给：\n" + APathOrUrl.substr(7);
  if (APathOrUrl.find("://") != std::string::npos)
    return "没有找到可以打开网页的程序。请在浏览器中打开：\n" + APathOrUrl;
  std::error_code ec;
  if (std::filesystem::is_directory(APathOrUrl, ec))
    return "没有找到可以打开文件夹的程序。请在文件管理器中打开：\n" + APathOrUrl;
  if (!std::filesystem::exists(APathOrUrl, ec)) return "找不到：\n" + APathOrUrl;
  return "没有找到可以打开该文件的程序。请手动打开：\n" + APathOrUrl;
}

bool OpenOrExplain(IPlatform &APlatform, const std::string &APathOrUrl) {
  if (APlatform.OpenWithDefaultHandler(APathOrUrl)) return true;
  APlatform.MessageBox(CannotOpenText(APathOrUrl), "提示", TMsgIcon::Information,
                       TMsgButtons::Ok);
  return false;
}
