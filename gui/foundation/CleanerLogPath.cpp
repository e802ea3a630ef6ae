#include "CleanerLogPath.h"

#include "LocalDatabase.h"

std::u16string GetCleanerLogPath() {
  const std::u16string folder = nq2utils::GetProductDataFolder();
  return folder.empty() ? folder : folder + u"\\cleaner_log.log";
}
