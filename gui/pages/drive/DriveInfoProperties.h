// CDriveInfoProperties: the drive settings dialog's read-only page of one
// drive's facts for support and diagnostics: name, volume GUID, serial
// number, file system, cluster size and the total, free and used cluster
// counts with their sizes. A field whose engine read fails stays empty.
#pragma once

#include <array>

#include "gui/foundation/Translation.h"
#include "gui/pages/drive/AdvancedDrivePage.h"

class QLineEdit;
class CAccLabel;
class CBaseStyleWidget;
class CClickHereWidget;

// The serial number as two groups of four upper-case hex digits: 1234-ABCD.
QString FormatVolumeSerial(uint32_t serial);
// A cluster count in full decimal digits (3000000000, never cut or signed).
QString FormatClusterCount(double clusters);
// The name a volume is shown by: "System (C:)", "(C:)", "Volume Mounted at
// <path>", or "Unmounted Volume" with neither label nor name.
std::u16string MakeVolumeDisplayName(const CTranslatable& translator, const std::u16string& label,
                                     const std::u16string& name);

class CDriveInfoProperties : public CAdvancedDrivePage, public CTranslatable {
  Q_OBJECT

 public:
  enum EField {
    FieldDrive,
    FieldGuid,
    FieldSerial,
    FieldFileSystem,
    FieldClusterSize,
    FieldTotalCount,
    FieldTotalSize,
    FieldFreeCount,
    FieldFreeSize,
    FieldUsedCount,
    FieldUsedSize,
    FieldCount
  };

  explicit CDriveInfoProperties(const DriveSettingsSources& sources, QWidget* parent = nullptr,
                                Qt::WindowFlags flags = {});

  QLineEdit* Field(EField field) const { return m_fields[field]; }

 public:
  using CAdvancedDrivePage::Save;

 public slots:
  HRESULT Load(TStringList keys) override;
  HRESULT Load(std::u16string key) override;
  HRESULT Save(std::u16string key) override;

 private:
  CAccLabel* m_title;
  CClickHereWidget* m_learnMore;
  CAccLabel* m_infoIcon;
  CAccLabel* m_description;
  CBaseStyleWidget* m_grid;
  std::array<QLineEdit*, FieldCount> m_fields{};
};
