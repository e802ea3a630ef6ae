// MyUpdateOptions and MyArgsProcessingThread (see UpdateOptions.h).
#include "autoupdate/gui/UpdateOptions.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "autoupdate/common/IniFile.h"
#include "autoupdate/gui/MessageBoxes.h"
#include "common/translation/FormatArg.h"

namespace {

// Turns the command line into a prepared worker and runs it on a thread of its own. The order is
// ParseArguments, Prepare, Run: the first only fills members, the second passes them to the
// worker, loads the settings and reads the installed version, and the third starts the worker with
// these. False from either of the first two means that the run must not start. The thread ends the
// program itself only when Run returns true.
constexpr char kContext[] = "Nq2AutoUpdGui";
// Wait after a finished run before the program ends.
constexpr unsigned long kQuitDelayMs = 500;

QString ToQString(const std::u16string& text) { return QString::fromUtf16(text.data(), text.size()); }

std::string ToAnsi(const QString& text) {
  std::string ansi;
  ToAnsiText(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), text.size()), &ansi);
  return ansi;
}

// Blanks and double quotes off both ends.
QString Stripped(const QString& text) {
  // The kept range shrinks from both ends and inner blanks stay. Text made only of blanks and
  // quotes becomes empty, which Prepare later refuses.
  qsizetype begin = 0, end = text.size();
  auto strip = [](QChar c) { return c == u' ' || c == u'"'; };
  while (begin < end && strip(text[begin])) ++begin;
  while (end > begin && strip(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

}  // namespace

void ShowUsage() {
  const CTranslatable texts(kContext);
  ShowProgramBox(EBoxKind::kInformation, nullptr, AutoUpdCaption(),
                 ToQString(texts.Translate("Usage:\n\n     Nq2AutoUpdGui  [/CloseProcess:###]  RegistryPath "
                                           "[/s:CheckSumValue] [/SilentInstall | /SilentNotify]")));
}

MyUpdateOptions::MyUpdateOptions() : CTranslatable(kContext) {}

void MyUpdateOptions::AddProcessId(qint32 id) {
  // Ids beyond the limit are dropped without an error, as Run copies them into an array of that
  // size.
  if (m_processIds.size() < kMaxProcessIds) m_processIds.append(id);
}

bool MyUpdateOptions::ParseArguments(QStringList arguments) {
  // The first entry is the program's own path, not an argument.
  if (!arguments.isEmpty()) arguments.removeFirst();
  if (arguments.isEmpty()) {
    ShowUsage();
    return false;
  }
  const Qt::CaseSensitivity any_case = Qt::CaseInsensitive;
  for (const QString& argument : arguments) {
    if (argument.startsWith(u'/')) {
      if (argument.startsWith(u"/closeprocess", any_case)) {
        if (m_processIds.size() >= kMaxProcessIds) continue;
        // "/CloseProcess:123" gives two parts. A missing number or a further non-empty part gives
        // another count, and parsing fails with the usage box.
        const QStringList parts = argument.split(u':', Qt::SkipEmptyParts);
        if (parts.size() != 2) {
          ShowUsage();
          return false;
        }
        bool number = false;
        const qint32 id = parts[1].toInt(&number, 10);
        // Text that is no 32-bit decimal number is stored as 0, the value that unused places have
        // in Run.
        AddProcessId(number ? id : 0);
      } else if (argument.compare(u"/silentinstall", any_case) == 0) {
        m_silentInstall = true;
      } else if (argument.compare(u"/silentnotify", any_case) == 0) {
        m_silentNotify = true;
      } else if (argument.startsWith(u"/s:", any_case)) {
        // Cuts off the three characters "/s:" and keeps the rest in its own case.
        m_versionFileVariant = argument.mid(3);
      } else if (argument.compare(u"/scheduledrun", any_case) == 0) {
        m_scheduledRun = true;
      } else if (argument.compare(u"/blueskin", any_case) == 0) {
        m_greySkin = false;
      } else if (argument.compare(u"/grayskin", any_case) == 0) {
        m_greySkin = true;
      } else {
        // Arguments are taken in order, so a silent switch suppresses the box only when it stands
        // before the unknown one.
        if (!m_silentInstall && !m_silentNotify) ShowUsage();
        return false;
      }
    } else if (argument.startsWith(u'"')) {
      continue;
    } else {
      bool number = false;
      const qint32 id = argument.toInt(&number, 10);
      // A bare number such as 4711 is one more process id. The first other text names the
      // settings, and later ones are ignored.
      if (number && id != 0) {
        AddProcessId(id);
      } else if (m_settingsLocation.isEmpty()) {
        m_settingsLocation = Stripped(argument);
      }
    }
  }
  return true;
}

bool MyUpdateOptions::Prepare() {
  if (m_settingsLocation.isEmpty()) return false;
  m_worker.SetSilentInstall(m_silentInstall);
  m_worker.SetSilentNotify(m_silentNotify);
  m_worker.SetVersionFileVariant(ToAnsi(m_versionFileVariant));
  if (!m_settings.Load(ToAnsi(m_settingsLocation))) {
    m_worker.ShowMessage(
        nullptr,
        ToQString(FormatArg(
            Translate("Failed to open INI file %1."),
            std::u16string(reinterpret_cast<const char16_t*>(m_settingsLocation.utf16()), m_settingsLocation.size()))),
        CUpdateWorker::kWarning);
    return false;
  }
  if (m_scheduledRun) {
    // The switch wins: the settings' install option is read only when the command line did not ask
    // for a silent install.
    if (!m_silentInstall) m_worker.SetSilentInstall(m_settings.Is(CAutoUpdIni::kInstallOption, "Install"));
    m_worker.SetSilentNotify(true);
    // Automatic checking turned off ends a scheduled run here without a message; a run started by
    // hand does not look at this setting.
    if (m_settings.Is(CAutoUpdIni::kAutoCheck, "No")) return false;
  }
  // Only "ftp" chooses FTP: an empty or unknown protocol is HTTP, as the
  // settings object reads it too.
  m_worker.SetUseHttp(!m_settings.Is(CAutoUpdIni::kProtocol, "ftp"));
  DWORD version = 0;
  if (!CUpdateWorker::ReadCurrentVersion(m_settings, &version)) {
    m_worker.ShowMessage(nullptr, ToQString(Translate("Failed to read the current version from the registry.")),
                         CUpdateWorker::kWarning);
    return false;
  }
  // Kept as a signed number; the cast back in Run restores the same 32 bits, even above the signed
  // range.
  m_installedVersion = static_cast<qint32>(version);
  return true;
}

bool MyUpdateOptions::Run() {
  // Zero-filled, because the worker gets the array without a count and unused places must hold a
  // defined value.
  DWORD ids[kMaxProcessIds] = {};
  for (qsizetype i = 0; i < m_processIds.size() && i < kMaxProcessIds; ++i)
    ids[i] = static_cast<DWORD>(m_processIds[i]);
  return m_worker.Run(m_settings, static_cast<DWORD>(m_installedVersion), ids);
}

void MyArgsProcessingThread::run() {
  // After false no quit is posted, and the event loop runs on until something else ends it, as
  // MyAutoUpdGui::Failure does with its own exit code.
  if (!m_options || m_options->Run()) {
    QThread::msleep(kQuitDelayMs);
    // Queued, so that quit runs in the application object's thread and not in this one.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
  }
}
