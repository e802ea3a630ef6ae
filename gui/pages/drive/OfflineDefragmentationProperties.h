// COfflineDefragmentationProperties: the drive settings dialog's page of
// what the engine's boot-time pass handles per drive: directories (FAT and
// FAT32 only) and system files, two bits of the drive's offline flags. The
// other bits are never changed. Drives of other file systems are left
// alone. With several drives a box some drives hold and others not is
// partially checked and then changes no drive.
#pragma once

#include "gui/foundation/Translation.h"
#include "gui/pages/drive/AdvancedDrivePage.h"

class QCheckBox;
class CAccLabel;
class CClickHereWidget;
struct DriveEntry;

class COfflineDefragmentationProperties : public CAdvancedDrivePage, public CTranslatable {
  Q_OBJECT

 public:
  explicit COfflineDefragmentationProperties(const DriveSettingsSources& sources, QWidget* parent = nullptr,
                                             Qt::WindowFlags flags = {});

  HRESULT Validate(const std::u16string& key) override;

  QCheckBox* DirectoriesBox() const { return m_directories; }
  QCheckBox* SystemFilesBox() const { return m_systemFiles; }
  CAccLabel* Notice() const { return m_notice; }

 public:
  using CAdvancedDrivePage::Save;

 public slots:
  HRESULT Load(TStringList keys) override;
  HRESULT Load(std::u16string key) override;
  HRESULT Save(std::u16string key) override;

 private:
  // The flags the boxes make of `flags` for the drive.
  uint32_t ApplyBoxes(const DriveEntry& drive, uint32_t flags) const;

  CClickHereWidget* m_learnMore;
  CAccLabel* m_infoIcon;
  CAccLabel* m_description;
  QCheckBox* m_directories;
  QCheckBox* m_systemFiles;
  CAccLabel* m_notice;
};
