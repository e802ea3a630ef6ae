// CUpdateRun: one update run against the update site, shared by both
// update programs. It reads the installed version, connects over HTTP(S)
// or FTP, fetches the version file (CVersionIni), compares, offers the
// update, downloads the package in 1024-byte blocks, ends the processes
// its caller listed and starts the package. Everything the user sees goes
// through the front end.
//
// What the run does beyond the plain protocol, because the site is reached
// over plain HTTP or FTP:
// - The package is started only when the version file carries its SHA-256
//   ("#UpdateFileSha256=", see CVersionIni) and the downloaded bytes match
//   it. Without a digest it is offered, never installed silently: a
//   silent-install run turns into one that asks.
// - The package is written under its base name alone, into a new folder
//   made for this run in the temporary folder ("OAU<hex>.tmp.d"), whatever
//   path the version file names. A run that starts no package removes its
//   folder; one that starts it has it removed at the next restart (where
//   its account may ask for that); every run first clears the folders of
//   earlier runs that no live run holds (a run killed mid-download, a
//   package started before), walking the temporary folder without
//   following links.
// - One run at a time per computer: a run started while another is under
//   way says so and does nothing.
// - The site's password is never traced.
// - Only listed processes whose program lies in the installation folder
//   are ended, and each wait for an end is bounded.
// - The site's address is split by the platform's URL functions: a scheme
//   in any case, a port, https.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "autoupdate/common/AutoUpdIni.h"
#include "autoupdate/common/UpdateFrontEnd.h"
#include "autoupdate/common/VersionIni.h"
#include "common/translation/Translatable.h"
#include "win/types.h"

// kBusy: another run on this computer (of either update program) was under
// way, so this one did nothing.
enum class EUpdateOutcome { kStarted, kLatestInstalled, kDeclined, kFailed, kBusy };

class CUpdateRun : public CTranslatable {
 public:
  static constexpr int kMaxProcessIds = 10;
  static constexpr DWORD kBlockSize = 1024;
  // How long the end of one listed process is waited for.
  static constexpr DWORD kProcessEndWaitMs = 30000;

  // `unable_text`: the English text of a failed version-file fetch, which
  // names the program.
  CUpdateRun(IUpdateFrontEnd& front_end, const std::string& context, const char* unable_text);

  void SetSilentInstall(bool value) { m_silentInstall = value; }
  void SetSilentNotify(bool value) { m_silentNotify = value; }
  void SetUseHttp(bool value) { m_useHttp = value; }
  void SetVersionFileVariant(const std::string& variant) { m_versionFileVariant = variant; }
  // The folder whose programs the run may end; the running program's own
  // folder unless set.
  void SetInstallationFolder(const std::u16string& folder) { m_installationFolder = folder; }
  bool SilentInstall() const { return m_silentInstall; }
  bool SilentNotify() const { return m_silentNotify; }
  bool UseHttp() const { return m_useHttp; }
  const std::string& VersionFileVariant() const { return m_versionFileVariant; }

  // The installed version: the REG_DWORD Version_Registry_Name under
  // HKLM\Version_Info_Path.
  static bool ReadCurrentVersion(const CAutoUpdIni& settings, DWORD* version);

  EUpdateOutcome Run(const CAutoUpdIni& settings, DWORD installed, const DWORD (&process_ids)[kMaxProcessIds]);

  // The package's local path of the last run that downloaded one.
  const std::string& PackagePath() const { return m_packagePath; }

  // "<bytes / 1 MiB>" with two decimals, trailing zeros and point dropped.
  static std::u16string Megabytes(std::uint64_t bytes);

  // Where trace texts go when HKLM\Software\Ostrel\AutoUpdate "EnableDebug"
  // is a non-zero REG_DWORD; nowhere by default.
  using TraceSink = void (*)(const std::string& text);
  static void SetTraceSink(TraceSink sink);

 private:
  class CSiteSession;

  bool Connect(const CAutoUpdIni& settings, CSiteSession* site);
  bool FetchVersionFile(const CAutoUpdIni& settings, CSiteSession& site, CVersionIni* version_file);
  std::optional<std::uint64_t> QueryRemoteSize(CSiteSession& site, const std::string& name);
  void* OpenHttpFile(CSiteSession& site, const std::string& name);
  bool DownloadPackage(CSiteSession& site, const CVersionIni& version_file);
  void EndListedProcesses(const DWORD (&process_ids)[kMaxProcessIds]);
  void LaunchPackage(bool silent);
  void Trace(const std::string& text);
  static void ClearDeadRunFolders();
  std::u16string Text(const char* source) const { return Translate(source); }

  IUpdateFrontEnd& m_frontEnd;
  const char* const m_unableText;
  bool m_silentInstall = false;
  bool m_silentNotify = false;
  bool m_useHttp = false;
  std::string m_requestPath = "/";
  std::string m_versionFileVariant;
  std::u16string m_installationFolder;
  std::string m_packagePath;
  std::string m_packageSha256;  // of the downloaded bytes
};
