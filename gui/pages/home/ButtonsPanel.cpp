// The left column (see ButtonsPanel.h).
#include "gui/pages/home/ButtonsPanel.h"

#include "gui/core/ModelSet.h"
#include "gui/core/SpaceDriveMap.h"
#include "gui/foundation/ApplicationObject.h"
#include "gui/pages/home/ButtonsHomePaneWidget.h"
#include "gui/pages/home/ScanAndFixPanes.h"
#include "gui/pages/home/StartAndStopPanes.h"
#include "gui/panels/ButtonsPaneWidget.h"

namespace {

// UpdateDrive's flags that can change whether a chosen drive is busy: the
// choice of drives and a drive's status.
constexpr unsigned kDriveBusyChanged = DriveSelectionChanged | DriveRowChanged;
// UpdateSpace's flags that change whether a run can start: the drives
// chosen, the options (free space; the controller announces them with their
// own bits) and the categories (duplicates). A drive list rebuilt has them
// all.
constexpr unsigned kFreeSpaceStartChanged = SpaceSelectionChanged | SpaceOptionsChanged;
constexpr unsigned kDuplicatesStartChanged = SpaceSelectionChanged | SpaceCategoriesChanged;

}  // namespace

// Makes nine of the ten panes itself, with the column as parent; the optimise pane arrives ready
// in the parts. The model set is kept by reference and must outlive the column.
CButtonsPanel::CButtonsPanel(const CButtonsPanelParts& parts, QWidget* parent)
    : QStackedWidget(parent),
      CTranslatable(kProgramTranslationContext),
      m_models(parts.models),
      m_unregisterView(parts.unregisterView),
      homePane(new CButtonsHomePaneWidget(parts.controller, this)),
      optimizePane(parts.optimizePane),
      cleanPane(new CButtonsCleanPaneWidget(parts.controller, parts.registry, parts.models, this)),
      freeSpacePane(new CButtonsFreeSpacePaneWidget(parts.controller, parts.freeSpace, parts.models, this)),
      protectPane(new CButtonsProtectPaneWidget(parts.controller, parts.traces, parts.models, this)),
      tweakPane(new CButtonsTweakPaneWidget(parts.controller, this)),
      autoPane(new CButtonsAutoPaneWidget(parts.controller, parts.schedule, parts.models, this)),
      duplicatesPane(new CButtonsFileDuplicatesWidget(parts.controller, parts.duplicates, parts.models, this)),
      explorerPane(new CButtonsSpaceExplorerWidget(parts.controller, parts.freeSpace, this)),
      shredderPane(new CButtonsFileShredderPaneWidget(parts.controller, parts.traces, parts.models, this)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
  setFixedWidth(170);
  // The order must match EStackIndex, since SetPane raises panes by number: freeSpacePane is added
  // fourth and so gets index 3. A swapped pair would still compile and show the wrong pane.
  for (QWidget* pane : std::initializer_list<QWidget*>{homePane, optimizePane, cleanPane, freeSpacePane, protectPane,
                                                       tweakPane, autoPane, duplicatesPane, explorerPane, shredderPane})
    addWidget(pane);
  // SLOT names the slot as text, so a renamed SkinChanged would still compile here and fail to
  // connect at run time.
  ConnectToSkinChanged(this, SLOT(SkinChanged()));
}

CButtonsPanel::~CButtonsPanel() {
  // An empty std::function throws when called, hence the test. The call is made in the
  // destructor's body, while the column is still a complete view and its panes exist.
  if (m_unregisterView) m_unregisterView(this);
}

void CButtonsPanel::SetPane(int pane) {
  // Stored before the switch, even for a value that raises nothing, because SectionChanged repeats
  // the call with it.
  currentPane = pane;
  switch (pane) {
    case MainPaneHome:
      setCurrentIndex(HomeIndex);
      break;
    case MainPaneOptimize:
      // After the raise: the pane makes its buttons when first shown.
      setCurrentIndex(OptimizeIndex);
      // Reads the busy state afresh, as an earlier change may have come before the buttons
      // existed.
      EvaluateOptimizeInput();
      break;
    case MainPaneClean:
      setCurrentIndex(CleanIndex);
      break;
    // One area with three panes, chosen by the section in the model. Without a model the section
    // counts as 0; a section that matches none of the three leaves the raised pane as it was.
    case MainPaneRecycle: {
      const CModelFreeSpace* model = m_models.FreeSpace();
      const int section = model ? model->section : 0;
      if (section == SectionTempFiles)
        setCurrentIndex(FreeSpaceIndex);
      else if (section == SectionDuplicates)
        setCurrentIndex(DuplicatesIndex);
      else if (section == SectionSpaceExplorer)
        setCurrentIndex(ExplorerIndex);
      break;
    }
    // Works like the area above, with two panes and the section of the erase-traces model.
    case MainPaneProtect: {
      const CModelEraseTraces* model = m_models.EraseTraces();
      const int section = model ? model->section : 0;
      if (section == SectionTraces)
        setCurrentIndex(ProtectIndex);
      else if (section == SectionShredder)
        setCurrentIndex(ShredderIndex);
      break;
    }
    case MainPaneTweak:
      setCurrentIndex(TweakIndex);
      break;
    case MainPaneHelmsway:
      setCurrentIndex(AutoIndex);
      break;
    default:
      break;
  }
}

// The area stays and its section is read again: with the recycle area current and the model now at
// SectionDuplicates, this raises DuplicatesIndex. In the optimise area it also refreshes the
// buttons.
void CButtonsPanel::SectionChanged() { SetPane(currentPane); }

void CButtonsPanel::EvaluateOptimizeInput() {
  const CModelDefrager* model = m_models.Defrager();
  // A missing model counts as idle and leaves the input enabled, the opposite of
  // EvaluateSpaceStart, where it disables the start.
  optimizePane->EnableInput(!(model && model->IsAnySelectedDriveBusy()));
}

void CButtonsPanel::UpdateDrive(unsigned flags, const std::u16string&) {
  // The volume is ignored because the answer depends on all chosen drives together. Either bit is
  // enough to ask again.
  if (flags & kDriveBusyChanged) EvaluateOptimizeInput();
}

// Start, stop and completion all ask the model instead of setting a fixed state: when one chosen
// drive completes while another is still busy, the input must stay disabled.
void CButtonsPanel::OptimizeStarted(const std::u16string&) { EvaluateOptimizeInput(); }
void CButtonsPanel::OptimizeStopped(const std::u16string&) { EvaluateOptimizeInput(); }
void CButtonsPanel::OptimizeCompleted(const std::u16string&) { EvaluateOptimizeInput(); }

// Cleaning, analysis and restoring lock the same pane, and either way of ending unlocks it. The
// fix button has its own broadcast, EnableRegistryFix.
void CButtonsPanel::RegistryCleanStarted() { cleanPane->EnableInput(false); }
void CButtonsPanel::RegistryAnalysisStarted() { cleanPane->EnableInput(false); }
void CButtonsPanel::RegistryRestoreStarted() { cleanPane->EnableInput(false); }
void CButtonsPanel::RegistryStopped() { cleanPane->EnableInput(true); }
void CButtonsPanel::RegistryCompleted() { cleanPane->EnableInput(true); }
void CButtonsPanel::EnableRegistryFix(bool enable) { cleanPane->EnableFix(enable); }

void CButtonsPanel::UpdateSpace(int section, unsigned flags) {
  // Each section is tested against its own mask, so changed options do not re-evaluate the
  // duplicates pane, nor changed categories the free-space pane. The explorer section passes
  // neither test.
  if ((section == SectionTempFiles && (flags & kFreeSpaceStartChanged)) ||
      (section == SectionDuplicates && (flags & kDuplicatesStartChanged)))
    EvaluateSpaceStart(section);
}

void CButtonsPanel::EvaluateSpaceStart(int section) {
  if (section == SectionTempFiles) {
    const CModelFreeSpace* model = m_models.FreeSpace();
    // Needs a model that is both ready and not busy; the start is disabled if any of the three
    // fails.
    freeSpacePane->EnableStart(model && model->IsReady() && !model->IsBusy());
  } else if (section == SectionDuplicates) {
    const CModelDuplicatesFreeSpace* model = m_models.DuplicatesFreeSpace();
    duplicatesPane->EnableStart(model && model->IsReady() && !model->IsBusy());
  }
}

// The order matters: EnableInput(true) opens the pane as a whole, then EvaluateSpaceStart may take
// the start back if the model is not ready. Locking needs no such second look.
void CButtonsPanel::EnableSpaceInput(int section, bool enable) {
  if (section == SectionTempFiles)
    freeSpacePane->EnableInput(enable);
  else if (section == SectionDuplicates)
    duplicatesPane->EnableInput(enable);
  else if (section == SectionSpaceExplorer)
    explorerPane->EnableInput(enable);
  // A run's end frees Actions only when another run could start.
  if (enable) EvaluateSpaceStart(section);
}

void CButtonsPanel::SpaceStarted(int section) { EnableSpaceInput(section, false); }
void CButtonsPanel::SpaceStopped(int section) { EnableSpaceInput(section, true); }
// Finished advice and finished results end a run just as a stop does, so they take the same path.
void CButtonsPanel::SpaceAdviceReady(int section) { EnableSpaceInput(section, true); }
void CButtonsPanel::SpaceResultsReady(int section) { EnableSpaceInput(section, true); }

// The explorer section is left out here and in DisableSpaceFix, so a broadcast for it changes
// nothing.
void CButtonsPanel::EnableSpaceFix(int section) {
  if (section == SectionTempFiles)
    freeSpacePane->EnableFix(true);
  else if (section == SectionDuplicates)
    duplicatesPane->EnableFix(true);
}

void CButtonsPanel::DisableSpaceFix(int section) {
  if (section == SectionTempFiles)
    freeSpacePane->EnableFix(false);
  else if (section == SectionDuplicates)
    duplicatesPane->EnableFix(false);
}

void CButtonsPanel::EnableProtectInput(int section, bool enable) {
  if (section == SectionTraces)
    protectPane->EnableInput(enable);
  else if (section == SectionShredder)
    shredderPane->EnableInput(enable);
}

// The mode is ignored: whatever kind of run started, its section's pane is locked until a stop or
// completion for the same section.
void CButtonsPanel::ProtectStarted(int, int section) { EnableProtectInput(section, false); }
void CButtonsPanel::ProtectStopped(int section) { EnableProtectInput(section, true); }
void CButtonsPanel::ProtectCompleted(int section) { EnableProtectInput(section, true); }
// This broadcast carries no section; it concerns the traces pane and leaves the shredder pane
// alone.
void CButtonsPanel::TraceAdviceReady() { protectPane->EnableInput(true); }
void CButtonsPanel::EnableTraceErase(bool enable) { protectPane->EnableErase(enable); }
void CButtonsPanel::EnableShredding(bool enable) { shredderPane->EnableStart(enable); }
void CButtonsPanel::ScheduleChanged() { autoPane->UpdateScheduleState(); }

// Panes that are not raised are reloaded too, because SetPane later raises them without touching
// their icons.
void CButtonsPanel::SkinChanged() {
  homePane->SkinChanged();
  optimizePane->SkinChanged();
  cleanPane->SkinChanged();
  freeSpacePane->SkinChanged();
  protectPane->SkinChanged();
  tweakPane->SkinChanged();
  autoPane->SkinChanged();
  duplicatesPane->SkinChanged();
  explorerPane->SkinChanged();
  shredderPane->SkinChanged();
}

// The slots from here on take no section. Each serves one fixed pane and sets its input directly,
// without going through EnableSpaceInput or EnableProtectInput.
void CButtonsPanel::ShredderStarted() { shredderPane->EnableInput(false); }
void CButtonsPanel::ShredderStopped() { shredderPane->EnableInput(true); }
void CButtonsPanel::DuplicatesStarted() { duplicatesPane->EnableInput(false); }
void CButtonsPanel::DuplicatesStopped() { duplicatesPane->EnableInput(true); }
void CButtonsPanel::ExplorerStarted() { explorerPane->EnableInput(false); }
void CButtonsPanel::ExplorerStopped() { explorerPane->EnableInput(true); }
