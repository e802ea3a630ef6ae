#include "gui/core/FileLiteInterface.h"

#include <QString>

#include "gui/foundation/FileTypeIcons.h"

void CLoadExtInfo::run() {
  if (m_list == nullptr) return;
  FileTypeList types;
  CFileTypeIcons::Instance().GetExtensions(types);
  for (auto& [extension, description] : types) m_list->push_back(extension);
}

CFileLiteInterface::CFileLiteInterface(QObject* parent)
    : QObject(parent), m_loader(new CLoadExtInfo(&m_extensions, this)) {}

CFileLiteInterface::~CFileLiteInterface() { m_loader->wait(); }

void CFileLiteInterface::StartLoading() {
  if (m_started) return;
  m_started = true;
  m_loader->start(QThread::InheritPriority);
}

bool CFileLiteInterface::IsKnownExtension(const std::u16string& suffix) const {
  const QString wanted = QString::fromStdU16String(suffix).toLower();
  if (wanted.isEmpty() || !m_started || !m_loader->isFinished()) return false;
  // The whole suffix after the dot: comparing a fixed three characters
  // would never know .html and would take "htm" for it.
  for (const std::u16string& extension : m_extensions)
    if (QString::fromStdU16String(extension).mid(1).toLower() == wanted) return true;
  return false;
}
