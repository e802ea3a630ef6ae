// What the installer library's tests share: an installation session with
// its log, the Windows version the machine reports, and the pauses the
// actions make, counted rather than waited.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "win/msi.h"

using TestProperties = std::map<std::u16string, std::u16string>;

class CTestInstallSession {
 public:
  explicit CTestInstallSession(TestProperties properties = {});
  ~CTestInstallSession();
  CTestInstallSession(const CTestInstallSession&) = delete;
  CTestInstallSession& operator=(const CTestInstallSession&) = delete;

  MSIHANDLE handle() const { return m_handle; }
  std::vector<std::u16string> Log() const;
  // Whether a logged line equals `line`.
  bool Logged(const std::u16string& line) const;

 private:
  MSIHANDLE m_handle;
};

// Makes the machine report a Windows version ("5.0", "5.1", "6.1") until
// the object ends.
class CWindowsVersion {
 public:
  explicit CWindowsVersion(const std::u16string& version);
  ~CWindowsVersion();

 private:
  std::u16string m_before;
};

// Counts the actions' pauses and their total length, and waits none of
// them, until the object ends.
class CCountedPauses {
 public:
  CCountedPauses();
  ~CCountedPauses();
  static int Count();
  static unsigned long long TotalMs();
  static unsigned long LongestMs();
};
