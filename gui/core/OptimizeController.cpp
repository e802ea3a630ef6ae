// Drive optimisation: the area controller's operations and the engine
// client's notifications. Every pass over all drives goes in the drive map's order.
#include "gui/core/OptimizeController.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

#include "gui/clients/DefragStatisticsData.h"
#include "gui/clients/Nq2AgentInterface.h"
#include "gui/core/AppShared.h"
#include "gui/core/HealthController.h"
#include "gui/core/ModelSet.h"
#include "gui/core/OptimizeStatus.h"
#include "gui/foundation/OleDate.h"
#include "gui/foundation/SystemQueries.h"
#include "gui/foundation/Win32ErrorText.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/time.h"

namespace {

// The drive's three histories as the agent gives them, point for point.
void SetHistories(DriveEntry& entry, const std::vector<CStatisticsPoint>& performance,
                  const std::vector<CStatisticsPoint>& fragmentation, const std::vector<CStatisticsPoint>& free_space) {
  // Converts one list of points and keeps its order; the date, before and after values are carried
  // over unchanged.
  const auto points = [](const std::vector<CStatisticsPoint>& from) {
    std::vector<HistoryPoint> to;
    to.reserve(from.size());
    for (const CStatisticsPoint& point : from) to.push_back({point.date, point.before, point.after});
    return to;
  };
  // Each history is replaced whole, so an empty list from the agent clears the one shown before.
  entry.PerformanceHistory = points(performance);
  entry.FragmentationHistory = points(fragmentation);
  entry.FreeSpaceFragmentationHistory = points(free_space);
}

// The engine refuses to start while the machine runs on battery power and
// the user asked it not to.
constexpr HRESULT kOnBattery = static_cast<HRESULT>(0x80070015);
constexpr int kHistoryRuns = 4;
// The fragments after a run of a file that could no longer be measured.
constexpr int32_t kUnknownFragments = -1;
constexpr int kOptimizePane = CModelCommon::PaneOptimize;

using app_shared::Tr;

}  // namespace

COptimizeController::COptimizeController(IOptimizeHost& host) : m_host(host) {}

// The model set never replaces its models, so a reference taken here stays good across engine
// calls and dialogs. Iterators into its drives map do not have that guarantee, since a refresh may
// erase entries.
CModelDefrager& COptimizeController::Defrager() { return *m_host.ModelSet().Defrager(); }

void COptimizeController::BroadcastDriveUpdate(unsigned flags, const std::u16string& volume) {
  m_host.Broadcast(&IView::UpdateDrive, flags, volume);
}

// ---- Selection --------------------------------------------------------

void COptimizeController::SetSelectedDrives(const std::list<std::u16string>& volumes) {
  CModelDefrager& model = Defrager();
  // The whole list is stored whatever its length. The unique call drops a volume only where it
  // directly follows itself, so the order of the selection is kept.
  model.selectedDrives = volumes;
  model.selectedDrives.unique();
  // With two or more volumes the current drive stays as it was and no view is told. Only an empty
  // selection, which clears the current drive, or a single volume, which becomes it, goes on to
  // the broadcast.
  if (volumes.size() >= 2) return;
  if (volumes.empty())
    model.currentDrive.reset();
  else
    model.currentDrive = volumes.front();
  BroadcastDriveUpdate(DriveSelectionChanged, u"");
}

// ---- Starting and stopping runs ----------------------------------------

void COptimizeController::OptimizeStart(OptimizeMode mode) {
  CModelDefrager& model = Defrager();
  // This is an empty string when no drive is current. It is a copy, so it keeps naming the drive
  // this call began with even if a step of a round selects another one meanwhile.
  const std::u16string current = model.CurrentDriveGuid();
  // An engine that ended since (killed, or gone idle) is started again
  // through the service manager by the next action.
  const bool connected = m_engine.EnsureConnected();
  // This must come before the test below, because a round records the engineFailure text that this
  // call has just refreshed as the reason for leaving the drive out.
  NoteEngineState();
  if (!connected) {
    // An index other than -1 means a drive-by-drive round is under way. LeaveOutOfRound then moves
    // the round on from inside this call, so nothing may follow it here but the return.
    if (m_multiRunIndex != -1) {
      LeaveOutOfRound(current, Defrager().engineFailure);
      return;
    }
    m_host.ShowSupportDialog();
    return;
  }
  if (model.HasNoSelection()) return;
  HRESULT result = S_OK;
  switch (mode) {
    case OptimizeEntireDrive:
    case OptimizeAnalyze:
    case OptimizeDefragOnly:
    case OptimizeStratify:
    case OptimizeConsolidateFreeSpace:
      for (const std::u16string& volume : model.selectedDrives) {
        // The outer switch has already limited the modes that get here, so the default branch
        // stands for OptimizeEntireDrive alone.
        switch (mode) {
          case OptimizeAnalyze:
            result = m_engine.Analyze(volume);
            break;
          case OptimizeDefragOnly:
            result = m_engine.DefragOnlineDefragOnly(volume);
            break;
          case OptimizeStratify:
            result = m_engine.DefragOnlineStratify(volume);
            break;
          case OptimizeConsolidateFreeSpace:
            result = m_engine.DefragOnlineConsolidate(volume);
            break;
          default:
            result = m_engine.DefragOnlineDefault(volume);
        }
      }
      break;
    case OptimizeSelectedFiles:
      // Both helpers return 1 when there is nothing to start and nothing more to tell the user.
      // That value equals S_FALSE, which the test further down accepts as a started run, so it has
      // to be caught here first.
      result = StartSelectedFilesOptimization(current);
      if (result == 1) return;
      break;
    case OptimizeOffline:
      result = StartOfflineOptimization(current);
      if (result == 1) return;
      break;
    default:
      break;
  }
  // A run that met an engine which could not be started again says why on
  // the pages too.
  NoteEngineState();
  // Only a run the engine took is shown as started: any other refusal
  // would leave the tray and the drive busy with nothing running.
  if (result == S_OK || result == S_FALSE) {
    // Dropping an earlier refusal comes first: while the drive is listed there, OnOptimizeStarted
    // and OnOptimizeCompleted ignore its notifications, and this run would never be seen to start
    // or end.
    m_unanalysedDrives.erase(current);
    MarkOptimizeRunStarted(current);
    m_host.Broadcast(&IView::OptimizeStarted, current);
    return;
  }
  // A drive-by-drive run records the refusal and goes on to the next
  // drive rather than stopping the round behind a message box.
  if (m_multiRunIndex != -1) {
    // The reason is kept for this drive and OptimizeFinish is emitted, which calls
    // OptimizeMultiStart directly. By the time this returns, the following drives may already have
    // been tried, so the return must come straight after.
    LeaveOutOfRound(current, result == kOnBattery ? Tr(m_host.Translator(), "The computer is running on battery power.")
                                                  : Win32ErrorText(HRESULT_CODE(result)));
    return;
  }
  // The battery case is picked out before the general one because its low 16 bits, 0x15 or 21, are
  // the Win32 code for a device that is not ready, and that text would mislead the user.
  const QString why =
      result == kOnBattery
          ? Tr(m_host.Translator(),
               "Unable to start defragmentation as your computer is currently running on battery power and Calvorix "
               "has been configured to not start defragmenting when on battery. If you wish to defragment while on "
               "battery power, please click on Options and select Optimize Drive settings to change this "
               "configuration.")
          : Win32ErrorText(HRESULT_CODE(result));
  QMessageBox box(QMessageBox::Information, Tr(m_host.Translator(), "Unable to launch operation"), why,
                  QMessageBox::Ok);
  // Plain text keeps characters in the error text from being read as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

namespace {

// A file's size as the machine's file system gives it: its paths are the
// machine's ("H:\..."), which the host's file calls do not know.
double MachineFileSize(const std::u16string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // A file whose attributes cannot be read counts as 0 bytes and does not stop the run.
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  // The high half is widened to 64 bits before the shift, which would otherwise overflow 32 bits.
  // A high part of 1 and a low part of 0 give 4294967296, and a double holds sizes exactly up to 2
  // to the power 53.
  return static_cast<double>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

}  // namespace

HRESULT COptimizeController::StartSelectedFilesOptimization(const std::u16string& volume) {
  CModelDefrager& model = Defrager();
  std::u16string name;
  // For a volume the model does not hold, the name stays empty and the picker is opened with that.
  model.DriveNameOf(volume, &name);
  const QStringList paths = m_host.PickSelectedFiles(QString::fromStdU16String(name), QApplication::activeWindow());
  // A picker closed without a choice is not an error: 1 makes OptimizeStart leave without a
  // message.
  if (paths.isEmpty()) return 1;
  // The record is looked up only after the picker has returned, so no iterator into the drives map
  // is held while the user chooses.
  auto drive = model.drives.find(volume);
  if (drive == model.drives.end()) return 1;
  SelectedFilesRun run;
  std::list<std::u16string> files;
  for (const QString& path : paths) {
    uint32_t count = 0;
    const HRESULT counted = m_engine.GetFileExtentsCount(path.toStdU16String(), &count);
    // One file that cannot be measured ends the whole attempt before anything is stored in the
    // drive's record, and the error goes back to OptimizeStart to be shown.
    if (FAILED(counted)) return counted;
    run.Files.emplace_back(path.toStdU16String(), MachineFileSize(path.toStdU16String()), static_cast<int32_t>(count),
                           0);
    files.push_back(path.toStdU16String());
  }
  run.StartTime = CurrentVariantTime();
  // The run is stored before the engine is asked to start, because its presence is what makes
  // OnOptimizeCompleted measure the files again and build the report for them. EndOptimizeRun
  // removes it.
  drive->second.selectedFiles = run;
  return m_engine.DefragFiles(volume, files);
}

HRESULT COptimizeController::StartOfflineOptimization(const std::u16string& volume) {
  CModelDefrager& model = Defrager();
  auto drive = model.drives.find(volume);
  // A known drive with an unsupported file system is passed over silently. A volume the model does
  // not hold is not stopped here and goes on to the engine.
  if (drive != model.drives.end() && !IsSupportedFileSystem(drive->second)) return 1;
  // Unlike the returns of 1, E_FAIL reaches OptimizeStart as a refusal and is reported to the
  // user.
  if (!m_engine.IsConnected()) return E_FAIL;
  // The first request passes false; the second, with true, is made only after the user has agreed
  // to have open handles closed.
  if (FAILED(m_engine.CanLockDrive(volume, false))) {
    std::u16string name;
    m_engine.GetDriveDisplayName(volume, &name);
    // Plain text: the drive's name is not markup.
    QMessageBox ask(QMessageBox::Question, Tr(m_host.Translator(), "Offline Optimization"),
                    Tr(m_host.Translator(),
                       "Offline optimization of your System Files could not run on drive %1 because the drive is in "
                       "use by another process. Do you want to force all open handles closed?")
                        .arg(QString::fromStdU16String(name)),
                    QMessageBox::Yes | QMessageBox::No);
    ask.setTextFormat(Qt::PlainText);
    // No is the default, so pressing Enter by reflex does not close other programs' handles.
    ask.setDefaultButton(QMessageBox::No);
    // The order of the two conditions matters: the forced request must not be made unless the
    // answer was Yes. Another answer, or a forced request that fails, ends in the boot time
    // notice.
    if (ask.exec() != QMessageBox::Yes || FAILED(m_engine.CanLockDrive(volume, true))) {
      ShowBootTimeOptimizationNotice();
      return 1;
    }
  }
  const HRESULT result = m_engine.DefragOffline(volume);
  // The notice takes the place of an error message here, and returning 1 keeps OptimizeStart from
  // adding a second box.
  if (FAILED(result)) {
    ShowBootTimeOptimizationNotice();
    return 1;
  }
  return result;
}

void COptimizeController::ShowBootTimeOptimizationNotice() {
  QMessageBox notice(QMessageBox::Information, Tr(m_host.Translator(), "Boot Time Optimization"), QString(),
                     QMessageBox::NoButton, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  // When the companion product is already installed the notice only points to it, with a single
  // button, and the purchase question below is not reached.
  if (IsDunmarraInstalled()) {
    notice.setText(Tr(m_host.Translator(),
                      "<p><b>Dunmarra Professional</b> has been detected on your computer.</p> <p>Use <b>Dunmarra "
                      "Professional</b> to perform offline optimization.</p>"));
    notice.addButton(Tr(m_host.Translator(), "OK"), QMessageBox::YesRole);
    notice.exec();
    return;
  }
  notice.setText(Tr(m_host.Translator(),
                    "Optimization of system files at boot time is available in <b>Dunmarra Professional</b>. "
                    "<b>Dunmarra Professional</b> is the perfect compliment to <b>Calvorix</b> and also includes "
                    "additional space management tools to better manage data on your drives. Both <b>Calvorix</b> "
                    "and <b>Dunmarra Professional</b> can be installed on your computer at the same time.<br><br>"
                    "Would you like to purchase <b>Dunmarra Professional</b> now?"));
  // The pointer is kept because both buttons are custom ones: the value exec returns does not
  // identify them, so the clicked button is compared after the box has closed.
  QAbstractButton* purchase = notice.addButton(Tr(m_host.Translator(), "Purchase Now"), QMessageBox::YesRole);
  notice.addButton(Tr(m_host.Translator(), "Close"), QMessageBox::NoRole);
  notice.exec();
  // Without an address nothing opens; the notice has nothing more to say.
  if (notice.clickedButton() == purchase) OpenUpgradeUrl();
}

void COptimizeController::LeaveOutOfRound(const std::u16string& volume, const QString& reason) {
  // The entry must be written before the signal goes out, since the signal runs the round's next
  // step at once. From then on the entry makes the handlers ignore the engine's late start and end
  // for this drive.
  m_unanalysedDrives[volume] = reason.toStdU16String();
  emit OptimizeFinish();
}

void COptimizeController::SelectRoundDrive(int position) {
  // The round selects each drive itself: the drive table that follows the
  // selection is built only when its page is first shown.
  const auto& drives = Defrager().drives;
  // The position must lie between 0 and the number of drives minus one, as std::next does not
  // check. A list of one volume makes SetSelectedDrives set the current drive too, which
  // OptimizeStart then reads.
  SetSelectedDrives({std::next(drives.begin(), position)->first});
  emit ChangeNextOptimize(position);
}

void COptimizeController::OptimizeMultiStart() {
  CModelDefrager& model = Defrager();
  // This method both begins a round and is the slot that moves it on; -1 means no round. With two
  // drives, the first call sets the index to 0 and analyses the first drive, the next
  // OptimizeFinish makes it 1 and analyses the second, and the one after makes it 2, which is not
  // below 2, so the round ends.
  if (m_multiRunIndex == -1) {
    if (model.drives.empty()) return;
    // The connection is made before the first start because a refused start emits OptimizeFinish
    // straight away. It must exist only once: a second one would move the index on twice for each
    // finished drive and skip drives.
    connect(this, &IOptimizeController::OptimizeFinish, this, &COptimizeController::OptimizeMultiStart,
            Qt::UniqueConnection);
    m_unanalysedDrives.clear();
    m_multiRunIndex = 0;
    SelectRoundDrive(0);
    OptimizeStart(OptimizeAnalyze);
    return;
  }
  ++m_multiRunIndex;
  // The size is read afresh at each step, so a drive list that has shrunk during the round ends it
  // sooner instead of leading to a position past the end.
  if (m_multiRunIndex < static_cast<int>(model.drives.size())) {
    SelectRoundDrive(m_multiRunIndex);
    OptimizeStart(OptimizeAnalyze);
    return;
  }
  // The signal is also emitted after ordinary runs. If it stayed connected once the index is back
  // at -1, the end of the next ordinary run would begin a new round.
  disconnect(this, &IOptimizeController::OptimizeFinish, this, &COptimizeController::OptimizeMultiStart);
  m_multiRunIndex = -1;
  // The selection returns to the first drive, and views that follow ChangeNextOptimize get
  // position 0.
  if (!model.drives.empty()) SelectRoundDrive(0);
  // The drives' own ends rated the area before a later drive was refused.
  if (!m_unanalysedDrives.empty()) m_host.Health().UpdateOptimizationHealth();
  m_host.Broadcast(&IView::OptimizeMultiFinished);
}

void COptimizeController::OptimizeStop() {
  CModelDefrager& model = Defrager();
  // For a round under way this makes the next step its last. With three drives the index becomes
  // 3, the next OptimizeFinish raises it to 4, and 4 is not below 3, so no further drive is
  // started.
  m_multiRunIndex = static_cast<int>(model.drives.size());
  if (!m_engine.IsConnected()) {
    m_host.ShowSupportDialog();
    return;
  }
  if (model.HasNoSelection()) return;
  // The loop needs its own copy: EndOptimizeRun can emit OptimizeFinish, and the closing step of a
  // round then replaces the model's selection while the loop is still walking through it.
  const std::list<std::u16string> selected = model.selectedDrives;
  for (const std::u16string& volume : selected) {
    m_engine.Stop(volume);
    EndOptimizeRun(volume);
    OnOptimizeWorkingMessageChanged(volume, 0, u"");
    m_host.Broadcast(&IView::OptimizeStopped, model.CurrentDriveGuid());
  }
}

void COptimizeController::ShowDriveProperties() {
  if (Defrager().HasNoSelection()) return;
  // The drive settings dialog lives with the drive pages, above this layer.
  m_host.ShowDriveSettings(Defrager().selectedDrives);
  m_host.Broadcast(&IView::DrivePropertiesClosed);
}

void COptimizeController::RefreshCurrentDriveMap() {
  if (Defrager().HasNoSelection()) return;
  // Nothing is fetched from the engine; the views are only told to draw the current drive's map
  // again from the model.
  BroadcastDriveUpdate(DriveMapChanged, Defrager().CurrentDriveGuid());
}

void COptimizeController::SetFoundFile(const std::u16string& volume, const std::vector<uint32_t>& extents,
                                       const std::u16string& file) {
  auto drive = Defrager().drives.find(volume);
  if (drive == Defrager().drives.end()) return;
  // The new extents replace those of the file found before, and an empty list leaves none to mark.
  // A volume the model does not hold is ignored.
  drive->second.clusterMap.foundFileExtents = extents;
  drive->second.foundFileName = file;
  BroadcastDriveUpdate(DriveMapChanged, volume);
}

// ---- The drive list ---------------------------------------------------

void COptimizeController::AddOptimizeDrive(const std::u16string& volume) {
  DriveEntry entry;
  // The drive's details have to be read first, because the agent is asked for the histories by the
  // Name they fill in.
  m_engine.GetDriveInfo(volume, &entry, true);
  std::vector<CStatisticsPoint> performance, fragmentation, free_space;
  // Without an answer from the agent the drive is still added, with the histories its record
  // already has.
  if (SUCCEEDED(m_host.Agent().GetVolumeStats(entry.Name, performance, fragmentation, free_space, kHistoryRuns))) {
    SetHistories(entry, performance, fragmentation, free_space);
  }
  CModelDefrager& model = Defrager();
  // The record must be in the map before the next call, since UpdateVolumeStatsOf looks the volume
  // up there and returns 1 without reading anything when it is missing.
  model.drives[volume] = entry;
  UpdateVolumeStatsOf(volume);
  // The first drive added becomes the current one; later ones leave that choice alone.
  if (!model.currentDrive) model.currentDrive = volume;
}

void COptimizeController::LoadOptimizeDrives() {
  std::list<std::u16string> volumes;
  if (m_engine.IsConnected() && SUCCEEDED(m_engine.GetVolumeGuids(&volumes)))
    for (const std::u16string& volume : volumes) AddOptimizeDrive(volume);
  // The state is noted whether or not drives were read, so pages left with an empty list can show
  // the reason.
  NoteEngineState();
  UpdateOptimizeBusyState();
}

void COptimizeController::NoteEngineState() {
  // The text stays empty unless the engine is disconnected and the last connection attempt failed,
  // so an engine that merely ended shows no failure.
  QString failure;
  const HRESULT why = m_engine.LastConnectFailure();
  if (!m_engine.IsConnected() && FAILED(why)) {
    // A Win32 error wrapped in an HRESULT is reduced to its plain code, for example 0x80070005 to
    // 5. Codes of other facilities are passed on whole, as their low bits alone would name the
    // wrong error.
    const DWORD code =
        HRESULT_FACILITY(why) == FACILITY_WIN32 ? static_cast<DWORD>(HRESULT_CODE(why)) : static_cast<DWORD>(why);
    failure = Tr(m_host.Translator(), "The optimization engine could not be started: %1").arg(Win32ErrorText(code));
  }
  CModelDefrager& model = Defrager();
  // OptimizeStart can call this twice in one run, so the views hear of it only when the text has
  // changed.
  if (model.engineFailure == failure) return;
  model.engineFailure = failure;
  m_host.Broadcast(&IView::EngineStateChanged);
}

void COptimizeController::RefreshOptimizeDrives() {
  std::list<std::u16string> volumes;
  // When the engine cannot be asked, the list is left as it is; going on with an empty answer
  // would remove every drive.
  if (!m_engine.IsConnected() || FAILED(m_engine.GetVolumeGuids(&volumes))) return;
  CModelDefrager& model = Defrager();
  bool changed = false;
  std::list<std::u16string> touched;
  for (auto it = model.drives.begin(); it != model.drives.end();) {
    if (std::find(volumes.begin(), volumes.end(), it->first) != volumes.end()) {
      ++it;
      continue;
    }
    changed = true;
    if (model.currentDrive == it->first) model.currentDrive.reset();
    // The key is copied before the erase, which destroys it. The iterator that erase returns
    // already points to the next drive, so this path does not advance it again.
    touched.push_back(it->first);
    it = model.drives.erase(it);
  }
  for (const std::u16string& volume : volumes) {
    if (!model.drives.count(volume)) {
      changed = true;
      AddOptimizeDrive(volume);
      touched.push_back(volume);
    } else if (!model.currentDrive) {
      // If the current drive has gone, the first volume in the engine's order takes its place. For
      // a volume already known that is done here, for a new one inside AddOptimizeDrive.
      model.currentDrive = volume;
      touched.push_back(volume);
      changed = true;
    }
  }
  if (!changed) return;
  // The views are told only after the model is complete. The list includes removed volumes too, so
  // a view must expect a name that the model no longer finds.
  for (IView* view : m_host.Views())
    for (const std::u16string& volume : touched) view->UpdateDrive(DriveListChanged, volume);
  m_host.Health().UpdateOptimizationHealth();
}

int COptimizeController::GetFileExtentsCountIfNamed(const std::u16string& file, uint32_t& count) {
  // An empty name gives 1 and leaves the count untouched, without asking the engine.
  if (file.empty()) return 1;
  return m_engine.GetFileExtentsCount(file, &count);
}

HRESULT COptimizeController::GetFileExtents(const std::u16string& volume, const std::u16string& file,
                                            std::set<uint32_t>* blocks) {
  return m_engine.GetFileExtents(volume, file, blocks);
}

HRESULT COptimizeController::GetVolumeLabel(const std::u16string& volume, std::u16string* label) {
  return m_engine.GetVolumeLabel(volume, label);
}

// ---- Shared by the operations and the notifications -------------------

void COptimizeController::MarkOptimizeRunStarted(const std::u16string& volume) {
  // OptimizeStart calls this when the engine accepts a run, and OnOptimizeStarted calls it again
  // on the engine's own notice. Repeating it does no harm, since it sets the same state both
  // times.
  m_host.TrayProgressBusy(CModelCommon::TPaneType(kOptimizePane), true);
  ClearLocalVolumeStatsOf(volume);
  auto drive = Defrager().drives.find(volume);
  if (drive == Defrager().drives.end()) return;
  drive->second.runStopped = false;
  // The activity is read from the engine at once, so the drive's record need not wait for the
  // first status notification.
  m_engine.GetDriveActivity(volume, &drive->second.activity);
}

void COptimizeController::EndOptimizeRun(const std::u16string& volume) {
  CModelDefrager& model = Defrager();
  if (model.HasNoSelection()) return;
  auto drive = model.drives.find(volume);
  if (drive == model.drives.end()) return;
  // This discards the list of chosen files, which is why OnOptimizeCompleted builds its report
  // from them before calling here.
  drive->second.selectedFiles.reset();
  UpdateOptimizeBusyState();
}

void COptimizeController::UpdateOptimizeBusyState() {
  if (Defrager().IsAnyDriveBusy()) {
    m_host.TrayProgressBusy(CModelCommon::TPaneType(kOptimizePane), true);
    return;
  }
  // The signal goes out whenever no drive is found busy, even if none was busy before. During a
  // round it calls OptimizeMultiStart directly, so the current drive and the selection may have
  // changed when it returns.
  emit OptimizeFinish();
  m_host.TrayProgressBusy(CModelCommon::TPaneType(kOptimizePane), false);
}

// ---- The engine's notifications ---------------------------------------

void COptimizeController::ConnectEngineSignals() {
  // These connections are not unique ones, so this must run only once per controller; a second
  // call would make each notification be handled twice.
  connect(&m_engine, &CNq2EngineInterface::StatusChanged, this, &COptimizeController::OnOptimizeStatusChanged);
  connect(&m_engine, &CNq2EngineInterface::OpStarted, this, &COptimizeController::OnOptimizeStarted);
  connect(&m_engine, &CNq2EngineInterface::WorkingMessageChanged, this,
          &COptimizeController::OnOptimizeWorkingMessageChanged);
  connect(&m_engine, &CNq2EngineInterface::BitmapUpdated, this, &COptimizeController::OnOptimizeBitmapUpdated);
  connect(&m_engine, &CNq2EngineInterface::FTNotExceeded, this, &COptimizeController::OnOptimizeFTNotExceeded);
  connect(&m_engine, &CNq2EngineInterface::InsufficientFreeSpace, this,
          &COptimizeController::OnOptimizeInsufficientFreeSpace);
  connect(&m_engine, &CNq2EngineInterface::StatisticsUpdated, this, &COptimizeController::OnOptimizeStatisticsUpdated);
  connect(&m_engine, &CNq2EngineInterface::OpCompleted, this, &COptimizeController::OnOptimizeCompleted);
  connect(&m_engine, &CNq2EngineInterface::FragmentationChanged, this, &COptimizeController::OnFragmentationChanged);
  // A run that ends stopped (by the user, or by the engine's own stop when
  // its service goes) is told apart from one that completed.
  connect(&m_engine, &CNq2EngineInterface::RunStopped, this, [this](std::u16string volume) {
    // Only the flag is set here. It stays until MarkOptimizeRunStarted clears it for the drive's
    // next run.
    auto drive = Defrager().drives.find(volume);
    if (drive != Defrager().drives.end()) drive->second.runStopped = true;
  });
  connect(&m_engine, &CNq2EngineInterface::ServerEnded, this, &COptimizeController::OnEngineEnded);
}

void COptimizeController::OnEngineEnded() {
  CModelDefrager& model = Defrager();
  // A drive-by-drive run does not go on by itself: it would start the
  // engine again behind the user's back.
  if (m_multiRunIndex != -1) m_multiRunIndex = static_cast<int>(model.drives.size());
  std::list<std::u16string> ended;
  for (auto& [volume, entry] : model.drives) {
    // A drive that is neither busy nor showing a status text had no run to lose, so it is left
    // alone and its views are not told.
    if (!model.IsDriveBusy(volume) && !entry.statusText.IsPresent()) continue;
    entry.runStopped = true;
    // The model is set to idle directly, as there is no engine left to ask for the activity.
    entry.activity = ActivityIdle;
    entry.statusText.Clear();
    entry.selectedFiles.reset();
    ended.push_back(volume);
  }
  // All records are idle by now, so this emits OptimizeFinish. In a round the index already equals
  // the number of drives, and the step that follows closes the round instead of starting another
  // drive.
  UpdateOptimizeBusyState();
  for (const std::u16string& volume : ended)
    for (IView* view : m_host.Views()) {
      // The views get the same two updates around the event as in OnOptimizeCompleted, with
      // OptimizeStopped in place of OptimizeCompleted.
      view->UpdateDrive(DriveRunCompleted, volume);
      view->OptimizeStopped(volume);
      view->UpdateDrive(DriveRunFinished, volume);
    }
}

void COptimizeController::OnOptimizeStarted(std::u16string volume) {
  // The start and end the engine sends for a run it refused (see
  // OnOptimizeCompleted) belong to no run of the program's.
  if (m_unanalysedDrives.contains(volume)) return;
  CModelDefrager& model = Defrager();
  auto drive = model.drives.find(volume);
  if (drive == model.drives.end()) return;
  MarkOptimizeRunStarted(volume);
  m_host.Broadcast(&IView::OptimizeStarted, volume);
  // The map's date is cleared for the length of the run; OnOptimizeCompleted reads it from the
  // engine again.
  drive->second.clusterMap.asOf = 0;
  m_engine.GetDriveActivity(volume, &drive->second.activity);
  if (model.currentDrive == volume) m_host.Broadcast(&IView::DriveMapDateChanged, volume, DATE(0));
}

void COptimizeController::OnOptimizeStatusChanged(std::u16string volume, uint activity, double percent, double) {
  CModelDefrager& model = Defrager();
  auto drive = model.drives.find(volume);
  if (drive == model.drives.end()) return;
  const QString status = QString::fromStdU16String(m_engine.DriveStatusText(static_cast<EDriveStatus>(activity)));
  const QString text = OptimizeStatusText(Tr(m_host.Translator(), "%1 %2 %3%"), status,
                                          QString::fromStdU16String(drive->second.Name), percent);
  DriveEntry& entry = drive->second;
  entry.activity = static_cast<int>(activity);
  unsigned flags = DriveStatusChanged;
  // The comparison has to be made before the new text is stored. When the text is the same as
  // before, the views get the status flag alone and need not redraw it.
  if (!entry.statusText.IsPresent() || entry.statusText.Text() != text)
    flags = DriveStatusChanged | DriveStatusTextChanged;
  entry.statusText.Set(text, percent);
  // At 0 percent the text just stored is removed again, although the flags sent may still announce
  // a text change. A view must therefore cope with finding no text.
  if (percent == 0) entry.statusText.Clear();
  BroadcastDriveUpdate(flags, volume);
  // The tooltip is built from the whole model, so this comes after the drive's own record has been
  // brought up to date.
  m_host.TrayProgressTooltip(
      CModelCommon::TPaneType(kOptimizePane), OptimizeTrayTooltip(model, [this](int state) {
        return QString::fromStdU16String(m_engine.DriveStatusText(static_cast<EDriveStatus>(state)));
      }));
}

// Neither the percentage nor the message is stored; the notice only makes the views refresh.
// OptimizeStop and OnOptimizeCompleted call it directly for the same effect.
void COptimizeController::OnOptimizeWorkingMessageChanged(std::u16string volume, double, std::u16string) {
  if (!Defrager().drives.count(volume)) return;
  BroadcastDriveUpdate(DriveMessageChanged, volume);
}

void COptimizeController::OnOptimizeBitmapUpdated(std::u16string volume, uint kind, uint first, uint count) {
  CModelDefrager& model = Defrager();
  auto drive = model.drives.find(volume);
  if (drive == model.drives.end()) return;
  // Blocks beyond the map the engine gave at load are not the model's.
  StoreMapBlocks(drive->second.clusterMap.blocks, kind, first, count);
  if (model.HasNoSelection()) return;
  // Blocks are stored for every known drive, but only the current drive's are sent for drawing.
  if (model.currentDrive == volume) m_host.Broadcast(&IView::UpdateDriveMapBlocks, volume, kind, first, count);
}

void COptimizeController::OnOptimizeFTNotExceeded(std::u16string volume) {
  // The kind must be set first, because UpdateVolumeStatsOf reads it to decide which record to
  // build.
  Defrager().statisticsEventKind = CModelDefrager::ThresholdNotExceeded;
  // Both 0 and 1 pass this test, so the views are told even when no new record was made. A failed
  // HRESULT is negative as an int and keeps them from being told.
  if (UpdateVolumeStatsOf(volume) >= 0) BroadcastDriveUpdate(DriveRunCutShort, volume);
}

void COptimizeController::OnOptimizeInsufficientFreeSpace(std::u16string volume) {
  Defrager().statisticsEventKind = CModelDefrager::InsufficientFreeSpace;
  if (UpdateVolumeStatsOf(volume) >= 0) BroadcastDriveUpdate(DriveRunCutShort, volume);
}

void COptimizeController::OnOptimizeStatisticsUpdated(std::u16string volume) {
  Defrager().statisticsEventKind = CModelDefrager::StatisticsUpdated;
  if (!m_engine.IsConnected()) return;
  if (UpdateVolumeStatsOf(volume) >= 0) BroadcastDriveUpdate(DriveStatisticsChanged, volume);
}

void COptimizeController::OnFragmentationChanged(std::u16string volume, double fragmentation) {
  auto drive = Defrager().drives.find(volume);
  if (drive == Defrager().drives.end()) return;
  drive->second.fragmentation = fragmentation;
  BroadcastDriveUpdate(DriveFragmentationChanged, volume);
}

void COptimizeController::UpdateVolumeStats(std::u16string volume) { UpdateVolumeStatsOf(volume); }

void COptimizeController::ClearLocalVolumeStats(std::u16string volume) { ClearLocalVolumeStatsOf(volume); }

int COptimizeController::ClearLocalVolumeStatsOf(const std::u16string& volume) {
  // A result of 1 means nothing was cleared, because the engine is not connected or the volume is
  // unknown.
  if (!m_engine.IsConnected()) return 1;
  auto drive = Defrager().drives.find(volume);
  if (drive == Defrager().drives.end()) return 1;
  // Only the latest report is dropped; the engine's raw statistics and the list of unmovable files
  // stay until UpdateVolumeStatsOf replaces them.
  drive->second.statistics.LatestRecord.reset();
  return 0;
}

int COptimizeController::UpdateVolumeStatsOf(const std::u16string& volume) {
  CModelDefrager& model = Defrager();
  auto drive = model.drives.find(volume);
  if (!m_engine.IsConnected() || drive == model.drives.end()) return 1;
  EngineStatisticsRecord record;
  const HRESULT read = m_engine.GetStatisticsInfo(volume, &record);
  // The date is tested before the outcome of the read, so a failed read that leaves the date at 0
  // returns 1 and not an error.
  if (record.StatsDate == 0.0) return 1;
  if (FAILED(read)) return read;
  DriveEntry& entry = drive->second;
  // The raw record is stored before the steps that can still fail, so it may be newer than
  // LatestRecord after an error.
  entry.statistics.EngineStatistics = record;
  // The files the record counts as excluded, which the report lists; none
  // known when the engine cannot give them.
  std::vector<UnmovableFileEntry> unmovable;
  if (SUCCEEDED(m_engine.GetUnmovableFiles(volume, &unmovable)))
    entry.statistics.UnmovableFiles = std::move(unmovable);
  else
    entry.statistics.UnmovableFiles.reset();
  uint32_t cluster = 0;
  // The cluster size is needed to build the analysis and online reports, so a failure ends the
  // update here and leaves the previous report in place.
  if (const HRESULT sized = m_engine.GetClusterSize(volume, &cluster); FAILED(sized)) return sized;
  // The kind is shared by all drives and keeps the value of the last event. At first it is 0,
  // which matches no branch below, so adding a drive then builds no analysis or online report.
  const int event = model.statisticsEventKind;
  CDefragStatisticsData::RecordPtr made;
  // The record's kind and the last event together choose the report. An analysis record after an
  // InsufficientFreeSpace event, or an online record after ThresholdNotExceeded, returns 0 and
  // leaves the old report standing.
  switch (record.Kind) {
    case EngineStatisticsRecord::kAnalysis:
      if (event == CModelDefrager::StatisticsUpdated) {
        if (const HRESULT built = CDefragStatisticsData::CreateAnalyze(model, record, cluster, &made); FAILED(built))
          return built;
        // The cast relies on CreateAnalyze having made a CAnalyze. The value must be read before
        // the next line, as the move leaves the pointer empty.
        entry.fragmentation = static_cast<CDefragStatisticsData::CAnalyze&>(*made).FileFragmentation;
        entry.statistics.LatestRecord = std::move(made);
      } else if (event == CModelDefrager::ThresholdNotExceeded) {
        CDefragStatisticsData::CreateFTNotExceeded(model, m_engine, record, cluster, &made);
        entry.statistics.LatestRecord = std::move(made);
      }
      return 0;
    case EngineStatisticsRecord::kOtherRun:
      // Nothing is built for such a record, but the raw statistics stored above remain.
      return 1;
    case EngineStatisticsRecord::kOnline:
      if (event == CModelDefrager::StatisticsUpdated) {
        if (const HRESULT built = CDefragStatisticsData::CreateOnline(model, record, cluster, &made); FAILED(built))
          return built;
        // For an online run the drive takes the fragmentation measured after it, so the list shows
        // the result of the run.
        entry.fragmentation = static_cast<CDefragStatisticsData::COnline&>(*made).FileFragmentationAfter;
        entry.statistics.LatestRecord = std::move(made);
      } else if (event == CModelDefrager::InsufficientFreeSpace) {
        CDefragStatisticsData::CreateInsufficientFreeSpace(model, m_engine, record, cluster, &made);
        entry.statistics.LatestRecord = std::move(made);
      }
      return 0;
    case EngineStatisticsRecord::kBootTimePass:
      // A boot time pass is reported whatever the last event was, and its report needs no cluster
      // size.
      if (const HRESULT built = CDefragStatisticsData::CreateOffline(model, record, &made); FAILED(built)) return built;
      entry.statistics.LatestRecord = std::move(made);
      return 0;
    default:
      return 0;
  }
}

void COptimizeController::OnOptimizeCompleted(std::u16string volume) {
  // The engine sends a start and an end for the run it refused as well,
  // after the refusal: that late end is no end of a run of this check,
  // which has moved on without it, and must neither rate nor move the
  // check on again.
  if (m_unanalysedDrives.contains(volume)) return;
  m_host.Health().UpdateOptimizationHealth();
  CModelDefrager& model = Defrager();
  auto drive = model.drives.find(volume);
  if (drive == model.drives.end()) return;
  DriveEntry& entry = drive->second;
  // Idle is the starting value, so the drive counts as idle if the engine does not supply an
  // activity.
  int activity = ActivityIdle;
  m_engine.GetDriveActivity(volume, &activity);
  m_engine.GetLastDefragged(volume, &entry.LastRun);
  m_engine.GetVolumeBitmapAsOf(volume, &entry.clusterMap.asOf);
  std::vector<CStatisticsPoint> performance, fragmentation, free_space;
  if (SUCCEEDED(m_host.Agent().GetVolumeStats(entry.Name, performance, fragmentation, free_space, kHistoryRuns))) {
    SetHistories(entry, performance, fragmentation, free_space);
  }
  if (entry.selectedFiles) {
    // The run is completed in a copy and written back once the files have been measured and the
    // end time is set.
    SelectedFilesRun run = *entry.selectedFiles;
    // A file that can no longer be measured (deleted or moved meanwhile)
    // is recorded with no count after: the run itself has ended.
    for (CSelectedFileEntry& file : run.Files) {
      uint32_t count = 0;
      file.FragmentsAfter = SUCCEEDED(m_engine.GetFileExtentsCount(file.FileName, &count)) ? static_cast<int32_t>(count)
                                                                                           : kUnknownFragments;
    }
    run.EndTime = CurrentVariantTime();
    entry.selectedFiles = run;
    CDefragStatisticsData::RecordPtr made;
    CDefragStatisticsData::CreateSelectedFiles(run, &made);
    // The report has to be in place before EndOptimizeRun, which clears the chosen files, and
    // before the views are told below.
    entry.statistics.LatestRecord = std::move(made);
  }
  // The engine also ends a start it refused; a drive-by-drive run has
  // already gone on past that drive and must not be moved on twice.
  if (m_multiRunIndex == -1 || !m_unanalysedDrives.contains(volume)) EndOptimizeRun(volume);
  // This is read after EndOptimizeRun, which in a round may already have selected the next drive;
  // the finished one is then no longer current and its map date is not sent.
  const bool current = model.currentDrive == volume;
  OnOptimizeWorkingMessageChanged(volume, 0, u"");
  entry.activity = activity;
  entry.statusText.Clear();
  for (IView* view : m_host.Views()) {
    // The views are told last, once the activity, status text and report are all in the model. For
    // each view the two drive updates enclose the completion call.
    view->UpdateDrive(DriveRunCompleted, volume);
    view->OptimizeCompleted(volume);
    if (current) view->DriveMapDateChanged(volume, entry.clusterMap.asOf);
    view->UpdateDrive(DriveRunFinished, volume);
  }
}
