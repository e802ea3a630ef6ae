// COnlineDefragmentationProperties: the drive settings dialog's page of the
// engine's online settings per drive: fragmentation threshold, the rarely
// and recently modified ages of the date-ordered placement, and aggressive
// free-space consolidation (packing factor 0, else 1024).
//
// With several drives a spin box shows a value only when every drive holds
// it, and the check box is partially checked when they differ. Apply
// writes only the controls the user changed, so that no drive receives
// another drive's value it was never shown; a page whose load failed is
// left blank and writes nothing.
#pragma once

#include <map>
#include <optional>

#include "gui/foundation/Translation.h"
#include "gui/pages/drive/AdvancedDrivePage.h"

class QCheckBox;
class QSpinBox;
class CAccLabel;
class CClickHereWidget;

class COnlineDefragmentationProperties : public CAdvancedDrivePage, public CTranslatable {
  Q_OBJECT

 public:
  explicit COnlineDefragmentationProperties(const DriveSettingsSources& sources, QWidget* parent = nullptr);

  HRESULT Validate(const std::u16string& key) override;

  QSpinBox* FragmentationBox() const { return m_fragmentation; }
  QSpinBox* RareBox() const { return m_rare; }
  QSpinBox* RecentBox() const { return m_recent; }
  QCheckBox* ConsolidationBox() const { return m_consolidate; }

 public:
  using CAdvancedDrivePage::Save;

 public slots:
  HRESULT Load(TStringList keys) override;
  HRESULT Load(std::u16string key) override;
  HRESULT Save(std::u16string key) override;

 private:
  struct StoredValues {
    uint32_t fragmentation = 0;
    uint32_t rare = 0;
    uint32_t recent = 0;
  };
  // A box the user has edited since the last load.
  struct Edited {
    bool fragmentation = false;
    bool rare = false;
    bool recent = false;
  };
  void WatchEdits(QSpinBox* box, bool Edited::*flag);
  void Blank();

  CClickHereWidget* m_learnMore;
  CAccLabel* m_infoIcon;
  CAccLabel* m_description;
  CAccLabel* m_fragmentationCaption;
  QSpinBox* m_fragmentation;
  CAccLabel* m_stratifyImage;
  CAccLabel* m_stratifyText;
  CAccLabel* m_rareCaption;
  QSpinBox* m_rare;
  CAccLabel* m_recentCaption;
  QSpinBox* m_recent;
  QCheckBox* m_consolidate;

  bool m_loading = false;
  bool m_loaded = false;
  std::map<std::u16string, StoredValues> m_stored;
  Edited m_edited;
  Qt::CheckState m_loadedConsolidation = Qt::Checked;
};
