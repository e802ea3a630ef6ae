// The duplicate finder's options pane (see OptionsDuplicate.h).
#include "gui/pages/options/OptionsDuplicate.h"

#include <QEventLoop>
#include <QGridLayout>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>
#include <thread>

#include "gui/core/DuplicatesArea.h"
#include "gui/core/ModelDuplicatesFreeSpace.h"
#include "gui/core/ModelSet.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/Translation.h"
#include "gui/pages/options/OptionsPaneParts.h"
#include "state/base/DefaultFolderLists.h"

// Takes the sources by value because their lists are sorted in place; a caller that no longer
// needs them moves them in, as RestoreDefaults does.
void BuildDefaultDuplicateExclusions(const std::vector<std::u16string>& roots, DuplicateExclusionSources sources,
                                     std::list<std::u16string>* plain, std::list<std::u16string>* recursive) {
  plain->assign(roots.begin(), roots.end());
  std::vector<std::u16string> merged;
  for (std::vector<std::u16string>* list :
       {&sources.windows, &sources.programFiles, &sources.temporary, &sources.recycleBin}) {
    std::sort(list->begin(), list->end());
    std::vector<std::u16string> next;
    next.reserve(merged.size() + list->size());
    // std::merge takes the first range's element first among equals.
    std::merge(merged.begin(), merged.end(), list->begin(), list->end(), std::back_inserter(next));
    merged = std::move(next);
  }
  for (const std::u16string& root : roots) merged.push_back(root + u"$ISR\\");
  recursive->assign(merged.begin(), merged.end());
}

// Runs on RestoreDefaults' worker thread, so nothing in here may touch a widget.
DuplicateExclusionSources DiscoverDuplicateExclusionSources(const std::vector<std::u16string>& roots) {
  DuplicateExclusionSources sources;
  sources.windows = GetWindowsFolders(roots);
  sources.programFiles = GetProgramFilesFolders(roots);
  sources.temporary = GetDefaultTempFolders(roots, GetAllUserProfileFolders());
  sources.recycleBin = GetRecycleBinFolders(roots);
  return sources;
}

COptionsDuplicate::COptionsDuplicate(const COptionsNotebookParts& parts, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      CTranslatable(kProgramTranslationContext),
      m_controller(parts.duplicates),
      m_models(parts.models),
      m_learnMore(NewLearnMoreLink("OptionsDuplicatesLearnMore")),
      m_restore(new QPushButton(TranslatedQString(*this, "Restore Defaults"))),
      m_exclusions(new CExcludeDuplicatesSearchWidget(
          {parts.duplicates, parts.settings, CDriveProxyFilter::DriveNamesFrom(*parts.models.Defrager())}, true,
          this)) {
  auto* layout = new QVBoxLayout(this);
  AddPaneBanner(layout, TranslatedQString(*this, "Duplicate File Remover"));
  auto* heading = new QGridLayout;
  heading->setColumnStretch(0, 1);
  heading->addWidget(m_learnMore, 0, 1);
  layout->addLayout(heading);
  layout->addSpacing(10);
  layout->addWidget(m_exclusions);
  layout->addStretch(1);
  layout->addWidget(m_restore, 0, Qt::AlignRight);
  layout->addSpacing(10);
  connect(m_restore, &QPushButton::clicked, this, &COptionsDuplicate::RestoreDefaults);
}

HRESULT COptionsDuplicate::Load(CNq2ConfigurationInterface&) {
  std::list<std::u16string> plain;
  std::list<std::u16string> recursive;
  HRESULT hr = m_controller.GetAvoidDirectories(&plain);
  if (FAILED(hr)) return hr;
  hr = m_controller.GetAvoidDirectoriesRecursive(&recursive);
  if (FAILED(hr)) return hr;
  m_exclusions->SetDirectoryLists(plain, recursive);
  return S_OK;
}

HRESULT COptionsDuplicate::Save(CNq2ConfigurationInterface&) {
  std::list<std::u16string> plain;
  std::list<std::u16string> recursive;
  m_exclusions->GetDirectoryLists(&plain, &recursive);
  HRESULT hr = m_controller.SetAvoidDirectories(plain);
  if (FAILED(hr)) return hr;
  // The new plain list is already written by now; a failure here does not take it back.
  hr = m_controller.SetAvoidDirectoriesRecursive(recursive);
  // Other success codes, such as S_FALSE, are folded into S_OK.
  return FAILED(hr) ? hr : S_OK;
}

void COptionsDuplicate::RestoreDefaults() {
  // Without a model the roots stay empty, and so do the plain list and the $ISR entries.
  std::vector<std::u16string> roots;
  if (const CModelDuplicatesFreeSpace* model = m_models.DuplicatesFreeSpace())
    for (const auto& [root, drive] : model->drives) roots.push_back(root);
  // The discovery reads the hives of users who are not logged on: it runs
  // off the window's thread, which goes on painting meanwhile.
  m_restore->setEnabled(false);
  // The wait below still delivers timers and queued calls, and one of them may delete the pane.
  // The loop, the thread and the sources live on the stack and outlast it; the members do not,
  // hence the check before they are used again.
  QPointer<COptionsDuplicate> alive(this);
  DuplicateExclusionSources sources;
  QEventLoop wait;
  std::thread discovery([&] {
    sources = DiscoverDuplicateExclusionSources(roots);
    // Queued because the loop belongs to the window's thread; a quit posted before exec has
    // started is delivered once it runs, so a quick discovery is not missed.
    QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
  });
  // User input is held back until the loop ends, so no click can save or close the notebook
  // halfway through.
  wait.exec(QEventLoop::ExcludeUserInputEvents);
  // Joined before the return below: destroying a joinable std::thread ends the program, and the
  // sources may be read only when the worker is done with them.
  discovery.join();
  if (!alive) return;
  m_restore->setEnabled(true);
  std::list<std::u16string> plain;
  std::list<std::u16string> recursive;
  BuildDefaultDuplicateExclusions(roots, std::move(sources), &plain, &recursive);
  m_exclusions->SetDirectoryLists(plain, recursive);
}
