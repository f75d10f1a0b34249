/*
 * Turns arguments into absolute local paths, in order, skipping empty ones and non-file URLs.
 */
#include "CommandLine.h"

#include <QFileInfo>
#include <QUrl>

std::vector<std::string> CommandLineFiles(const QStringList &AArguments) {
  std::vector<std::string> files;
  for (const QString &arg : AArguments) {
    if (arg.isEmpty()) continue;
    QString path = arg;
    if (arg.contains(QStringLiteral("://"))) {
      const QUrl url(arg);
      if (!url.isLocalFile()) continue;
      path = url.toLocalFile();
    }
    files.push_back(QFileInfo(path).absoluteFilePath().toStdString());
  }
  return files;
}
