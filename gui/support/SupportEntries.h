// The self-diagnostics engine's entries: the generic entries of the suite's
// own installation (identifiers 2 to 8) and one entry per driver known to
// conflict with defragmentation.
#pragma once

#include "gui/support/SupportEngine.h"
#include "win/svc.h"

class CSupportEngine::CGenericEntry : public CSupportEngine::CEntry {
 public:
  using CheckRoutine = bool (*)(CGenericEntry& entry, QString& log);
  using FixRoutine = bool (*)(CGenericEntry& entry, QString& log, bool& restart);

  CGenericEntry(const CSupportEngine& engine, QString name, QString description, bool can_fix, CheckRoutine check,
                FixRoutine fix, bool elevation);

  QString GetName() override { return m_name; }
  QString GetDescription() override { return m_description; }
  bool CanFix() override { return m_canFix; }
  bool HasLink() override { return m_hasLink; }
  QString GetLink() override { return m_link; }
  // Only from Windows 6 on, and only where the flag asks for it.
  bool NeedsElevation() override;
  bool Check(QString& log) override { return m_check(*this, log); }
  bool Fix(QString& log, bool& restart) override { return m_fix(*this, log, restart); }

  // The installation folder the routines work on.
  const std::u16string& Folder() const { return m_engine.Folder(); }

 private:
  const CSupportEngine& m_engine;
  QString m_name;
  QString m_description;
  bool m_canFix;
  bool m_hasLink = false;
  QString m_link;
  CheckRoutine m_check;
  FixRoutine m_fix;
  bool m_elevation;
};

class CSupportEngine::CHostileDriverEntry : public CSupportEngine::CEntry {
 public:
  CHostileDriverEntry(QString name, QString description, QString link, QString driver_file);

  QString GetName() override { return m_name; }
  QString GetDescription() override { return m_description; }
  bool CanFix() override { return true; }
  bool HasLink() override { return !m_link.isEmpty(); }
  QString GetLink() override { return m_link; }
  bool NeedsElevation() override { return false; }
  // Present when a service of the driver's name is registered.
  bool Check(QString& log) override;
  // Opens the support article; the driver stays installed.
  bool Fix(QString& log, bool& restart) override;

  // The service name: the driver file's name without its extension.
  std::u16string ServiceName() const;

 private:
  QString m_name;
  QString m_description;
  QString m_link;
  QString m_driverFile;
};

// Starts `program` (a full path) hidden with `parameters` in `folder`: the
// process handle, or null with the error in GetLastError.
HANDLE StartHidden(const std::u16string& program, const std::u16string& parameters, const std::u16string& folder);

// Builds the generic entry `id` of `engine`; null outside 2 to 8.
CSupportEngine::CGenericEntry* MakeGenericEntry(const CSupportEngine& engine, SupportEntryId id);
// Appends the five conflicting-driver entries, in their table order.
void AppendHostileDriverEntries(const CSupportEngine& engine, CSupportEngine::EntryList& entries);

// The service manager of the local computer, held for its lifetime.
class CScmHandle {
 public:
  CScmHandle() = default;
  ~CScmHandle();
  CScmHandle(const CScmHandle&) = delete;
  CScmHandle& operator=(const CScmHandle&) = delete;
  // 0 or the Win32 error of opening the manager with `access`.
  DWORD Open(DWORD access);
  SC_HANDLE OpenService(const std::u16string& name, DWORD access);
  void CloseService(SC_HANDLE service);
  SC_HANDLE Get() const { return m_manager; }

 private:
  SC_HANDLE m_manager = nullptr;
};

// Creates the support driver's service complete in one step: a file-system
// driver started automatically, in its load-order group, loaded from
// `image_path`. 0 or the Win32 error; on failure nothing is left behind.
DWORD CreateDriverService(CScmHandle& manager, const std::u16string& name, const std::u16string& display_name,
                          const std::u16string& image_path, const std::u16string& group);
