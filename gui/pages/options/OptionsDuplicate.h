// COptionsDuplicate: the notebook's "Duplicate File Remover" pane: the
// folders every duplicate search leaves out, edited in the exclusions
// editor and kept by the duplicate finder (its avoid lists), read when the
// notebook opens and written when it saves. "Restore Defaults" offers the
// drive roots (without their sub-folders) and the system, program,
// temporary and recycle-bin folders (with theirs).
#pragma once

#include <QPushButton>
#include <QWidget>
#include <list>
#include <string>
#include <vector>

#include "common/translation/Translatable.h"
#include "gui/pages/options/OptionsNotebookParts.h"
#include "gui/panels/ExcludeDuplicatesSearchWidget.h"
#include "win/core.h"

class CClickHereWidget;
class CNq2ConfigurationInterface;

// The folders the default exclusion set is made of, each list for the
// given drive roots.
struct DuplicateExclusionSources {
  std::vector<std::u16string> windows, programFiles, temporary, recycleBin;
};

// The default exclusion set: the roots as the plain list; the recursive
// list is each source list sorted (UTF-16 code units) and merged in, in the
// order windows, program files, temporary, recycle bin (equal paths all
// kept, earlier first), then root + "$ISR\" for each root in order.
void BuildDefaultDuplicateExclusions(const std::vector<std::u16string>& roots, DuplicateExclusionSources sources,
                                     std::list<std::u16string>* plain, std::list<std::u16string>* recursive);
// The machine's source lists for the roots.
DuplicateExclusionSources DiscoverDuplicateExclusionSources(const std::vector<std::u16string>& roots);

class COptionsDuplicate : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  explicit COptionsDuplicate(const COptionsNotebookParts& parts, QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  // The finder's avoid lists into the editor; the first failure is
  // returned and the editor keeps what it held.
  HRESULT Load(CNq2ConfigurationInterface& configuration);
  // The editor's lists into the finder; after a failed plain list the
  // recursive one is not written.
  HRESULT Save(CNq2ConfigurationInterface& configuration);

  CExcludeDuplicatesSearchWidget* Exclusions() const { return m_exclusions; }
  QPushButton* RestoreButton() const { return m_restore; }

 public slots:
  // The default exclusion set into the editor; nothing is written.
  void RestoreDefaults();

 private:
  IDuplicatesController& m_controller;
  const CModelSet& m_models;
  CClickHereWidget* m_learnMore;
  QPushButton* m_restore;
  CExcludeDuplicatesSearchWidget* m_exclusions;
};
