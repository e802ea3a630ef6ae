// The cleaning areas' models (ModelCleanRegistry.h, ModelEraseTraces.h,
// ModelFreeSpace.h).
#include <iterator>

#include "gui/clients/Nq2DuplicateScannerInterface.h"
#include "gui/core/ModelCleanRegistry.h"
#include "gui/core/ModelEraseTraces.h"
#include "gui/core/ModelFreeSpace.h"

// Takes ownership of the tree and deletes the one held before. The same pointer must return early:
// reset would delete that tree and leave the model pointing at freed memory.
void CModelCleanRegistry::SetAdviceTree(CCleanRunSummary* tree) {
  if (tree == adviceTree.get()) return;
  adviceTree.reset(tree);
}

CModelEraseTraces::CModelEraseTraces() : m_browserAdviceModel(std::make_unique<CBrowserAdviceModel>()) {}
CModelEraseTraces::~CModelEraseTraces() = default;

void CModelEraseTraces::SetDefaultOptions() {
  // 31 is 1|2|4|8|16, the method bits that IsAnySelected tests; 15 is 1|2|4|8, the four browser
  // bits.
  cleaningMethod = 31;
  selectedBrowsers = 15;
}

bool CModelEraseTraces::AnyBrowserTraceSelected() const {
  // A browser counts only with its bit in both masks: available 3 and selected 12 share none, so
  // the result is false.
  for (unsigned browser : {1u, 2u, 4u, 8u})
    if ((availableBrowsers & browser) && (selectedBrowsers & browser)) return true;
  return false;
}

bool CModelEraseTraces::IsAnySelected(CModelCommon::TPaneType pane) const {
  switch (pane) {
    case PaneTraces:
      // Bits 8 and 16 suffice alone, while 1, 2 and 4 also need a browser: method 4 without one is
      // not a selection.
      return (cleaningMethod & (8 | 16)) != 0 || ((cleaningMethod & (1 | 2 | 4)) != 0 && AnyBrowserTraceSelected());
    case PaneOptimize:  // the file shredder's code, 15
      return !shredFiles.empty();
    default:
      return false;
  }
}

const std::u16string& CModelEraseTraces::ShredFileAt(size_t index) const {
  // The index must be below shredFiles.size(), as std::next checks no bounds.
  return *std::next(shredFiles.begin(), static_cast<long>(index));
}

CModelFreeSpace::CModelFreeSpace() : m_adviceModel(std::make_unique<CTempRecycleAdviceModel>()) {}
CModelFreeSpace::~CModelFreeSpace() = default;

bool CModelFreeSpace::IsReady() const { return (options & (kRecycleBin | kTempFiles)) != 0 && !selectedDrives.empty(); }

void CModelFreeSpace::CollectSelectedDrives() {
  selectedDrives.clear();
  for (const auto& [root, drive] : drives) selectedDrives.push_back(root);
}

namespace {

// Model bit, the finder's category code.
struct DuplicateCategory {
  unsigned bit;
  int code;
};
// In the order readiness tests them; "other" only when none of the first
// four qualified.
constexpr DuplicateCategory kDuplicateCategories[] = {
    {CModelDuplicatesFreeSpace::kTextDocuments, 0}, {CModelDuplicatesFreeSpace::kPictures, 3},
    {CModelDuplicatesFreeSpace::kVideos, 1},        {CModelDuplicatesFreeSpace::kMusic, 2},
    {CModelDuplicatesFreeSpace::kOther, 4},
};

}  // namespace

unsigned CModelDuplicatesFreeSpace::CategoryMask() const {
  unsigned mask = 0;
  if (!m_scanner) return mask;
  for (const auto& category : kDuplicateCategories) {
    bool on = false;
    // A category whose state cannot be read counts as off.
    if (SUCCEEDED(m_scanner->GetCategoryValue(&on, category.code)) && on) mask |= category.bit;
  }
  return mask;
}

bool CModelDuplicatesFreeSpace::IsReady() const {
  const unsigned mask = CategoryMask();
  // Also guards the scanner below: without one the mask is 0, so the loop never meets a null
  // pointer.
  if (mask == 0) return false;
  bool found = false;
  for (const auto& category : kDuplicateCategories) {
    if (!(mask & category.bit)) continue;
    std::list<std::u16string> extensions;
    // One ticked category with a non-empty extension list is enough; a failed read counts as an
    // empty list.
    if (SUCCEEDED(m_scanner->GetCategoryExtensions(&extensions, category.code)) && !extensions.empty()) {
      found = true;
      break;
    }
  }
  return found && !selectedDrives.empty();
}

void CModelDuplicatesFreeSpace::CollectSelectedDrives() {
  selectedDrives.clear();
  for (const auto& [root, drive] : drives) selectedDrives.push_back(root);
}
