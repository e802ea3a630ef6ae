/*
 * Shows one volume's identity and cluster figures in read-only fields. The constructor lays
 * captions and fields out by the numeric order of the field constants, and Load fills the same
 * fields by those constants, so the captions, the constants and the grid arithmetic have to change
 * together. Load asks the engine for each value separately, and a failed serial number, file
 * system or cluster query leaves its own fields blank while the others are still filled.
 */
#include "gui/pages/drive/DriveInfoProperties.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLineEdit>

#include <cmath>

#include "common/translation/FormatArg.h"
#include "gui/clients/Nq2EngineInterface.h"
#include "gui/core/ModelDefrager.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/BaseStyleWidget.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/foundation/StyledFrame.h"
#include "gui/foundation/TextMeasure.h"

namespace {

constexpr int kJapaneseMinimumWidth = 400;
constexpr int kJapaneseMinimumHeight = 30;
constexpr int kHLineSunken = QFrame::HLine | QFrame::Sunken;

// "X:\" and nothing else.
bool IsDriveRoot(const std::u16string& name) {
  // The length is tested first, so that the three characters exist before they are read.
  return name.size() == 3 && name[1] == u':' && name[2] == u'\\' &&
         ((name[0] >= u'A' && name[0] <= u'Z') || (name[0] >= u'a' && name[0] <= u'z'));
}

}  // namespace

// Each half is padded to four hexadecimal digits: 0x0001ABCD gives "0001-ABCD". The digits come
// out in lower case, hence toUpper.
QString FormatVolumeSerial(uint32_t serial) {
  return QStringLiteral("%1-%2")
      .arg(serial >> 16, 4, 16, QLatin1Char('0'))
      .arg(serial & 0xFFFF, 4, 16, QLatin1Char('0'))
      .toUpper();
}

// Rounded to a whole number first, as a double printed directly would turn to an exponent:
// 52428800 would read "5.24288e+07". The caller passes no negative count.
QString FormatClusterCount(double clusters) { return QString::number(static_cast<qulonglong>(std::llround(clusters))); }

// A drive letter wins over a mount path, and that over the label alone. Label "Data" with "D:\"
// gives "Data (D:)", and without a label "(D:)". The name "C:\mnt\" gives the mounted text and
// leaves the label out; a label without a name stands alone.
std::u16string MakeVolumeDisplayName(const CTranslatable& translator, const std::u16string& label,
                                     const std::u16string& name) {
  if (IsDriveRoot(name)) {
    const std::u16string letter = u"(" + name.substr(0, 2) + u")";
    return label.empty() ? letter : label + u" " + letter;
  }
  if (!name.empty()) return FormatArg(TranslateString(translator, "Volume Mounted at %1"), name).Text();
  if (!label.empty()) return label;
  return TranslateString(translator, "Unmounted Volume");
}

CDriveInfoProperties::CDriveInfoProperties(const DriveSettingsSources& sources, QWidget* parent, Qt::WindowFlags flags)
    : CAdvancedDrivePage(sources, parent, flags), CTranslatable(kProgramTranslationContext) {
  auto text = [this](const char* source) { return QString::fromStdU16String(TranslateString(*this, source)); };
  m_title = new CAccLabel(text("   Drive information"), this);
  m_learnMore = new CClickHereWidget(this);
  m_learnMore->SetHelpKey(QStringLiteral("DriveInfoLearnMore"));
  m_infoIcon = new CAccLabel(this);
  m_infoIcon->setPixmap(LoadSkinPixmap(QStringLiteral("bullet_info_20.png")));
  m_description =
      new CAccLabel(text("<html><body><p>This information may be helpful for technical support or for diagnostics "
                         "purposes.</p></body></html>"),
                    this);
  m_description->setWordWrap(true);
  if (IsJapaneseUser()) {
    m_description->setMinimumWidth(kJapaneseMinimumWidth);
    m_description->setMinimumHeight(kJapaneseMinimumHeight);
  }
  m_grid = new CBaseStyleWidget(this);
  // The order matters: the first rows use their row number as the field's index, and the last
  // three hold the total, free and used clusters.
  static constexpr const char* kCaptions[] = {
      "Drive:",          "GUID:",          "Serial Number:",  "File System:", "Bytes Per Cluster:",
      "Total Clusters:", "Free Clusters:", "Clusters In Use:"};
  // A reference to the pointer, so that the new field is stored in m_fields and not in a copy.
  for (QLineEdit*& field : m_fields) {
    field = new QLineEdit(m_grid);
    field->setReadOnly(true);
    field->setCursor(Qt::IBeamCursor);
  }

  auto* main = new QVBoxLayout(this);
  main->addWidget(m_learnMore, 0, Qt::AlignRight | Qt::AlignTop);
  auto* title = new QHBoxLayout;
  title->addWidget(m_title);
  title->addWidget(CreateStyledFrame(this, kHLineSunken), 1);
  main->addLayout(title);
  auto* info = new QGridLayout;
  info->addWidget(m_infoIcon, 0, 0);
  info->addWidget(m_description, 0, 1);
  info->setColumnStretch(1, 1);
  main->addLayout(info);
  auto* fields = new QGridLayout(m_grid);
  for (int row = 0; row < static_cast<int>(std::size(kCaptions)); ++row) {
    auto* caption = new CAccLabel(text(kCaptions[row]), m_grid);
    fields->addWidget(caption, row, 0, Qt::AlignRight);
    // The caption names its fields for assistive tools too.
    if (row <= FieldClusterSize) {
      caption->setBuddy(m_fields[row]);
      fields->addWidget(m_fields[row], row, 1, 1, 2);
    } else {
      // Rows 5, 6 and 7 give FieldTotalCount plus 0, 2 and 4. This counts on each count field
      // being followed directly by its size field.
      const int count = FieldTotalCount + 2 * (row - 5);
      caption->setBuddy(m_fields[count]);
      // The second field holds the clusters' size: named apart from the count.
      m_fields[count + 1]->setAccessibleName(caption->text() + u' ' + text("Size"));
      fields->addWidget(m_fields[count], row, 1);
      fields->addWidget(m_fields[count + 1], row, 2);
    }
  }
  fields->setColumnStretch(1, 1);
  main->addWidget(m_grid);
  main->addStretch(1);
}

HRESULT CDriveInfoProperties::Load(TStringList keys) {
  // The page describes a single volume: an empty list or several keys fail and leave the fields as
  // they were.
  if (keys.size() != 1) return E_FAIL;
  return Load(keys.front());
}

HRESULT CDriveInfoProperties::Load(std::u16string key) {
  // Cleared first, so that a value the engine cannot give stays blank instead of showing the
  // previous drive's.
  for (QLineEdit* field : m_fields) field->clear();
  const DriveEntry* drive = Model().FindDrive(key);
  // A key the model does not know is itself taken as the volume's GUID path.
  const std::u16string volume = drive ? drive->volumeGuid : key;
  std::u16string name, label, file_system;
  Engine().GetDriveDisplayName(volume, &name);
  Engine().GetVolumeLabel(volume, &label);
  m_fields[FieldDrive]->setText(QString::fromStdU16String(MakeVolumeDisplayName(*this, label, name)));
  m_fields[FieldGuid]->setText(QString::fromStdU16String(volume));
  if (uint32_t serial = 0; SUCCEEDED(Engine().GetSerialNumber(volume, &serial)))
    m_fields[FieldSerial]->setText(FormatVolumeSerial(serial));
  if (SUCCEEDED(Engine().GetFileSystem(volume, &file_system)))
    m_fields[FieldFileSystem]->setText(QString::fromStdU16String(file_system));
  uint32_t cluster_size = 0;
  // Remembered because the sizes below are products of it; without it the counts are shown and
  // their size fields stay blank.
  const bool have_size = SUCCEEDED(Engine().GetClusterSize(volume, &cluster_size));
  if (have_size) m_fields[FieldClusterSize]->setText(QString::number(cluster_size));

  using Reader = HRESULT (CNq2EngineInterface::*)(const std::u16string&, double*);
  // Pairs each engine call with the field for its count, so that one loop handles the three.
  const struct {
    Reader read;
    EField count;
  } kCounts[] = {{&CNq2EngineInterface::GetNumTotalClusters, FieldTotalCount},
                 {&CNq2EngineInterface::GetNumFreeClusters, FieldFreeCount},
                 {&CNq2EngineInterface::GetNumUsedClusters, FieldUsedCount}};
  for (const auto& row : kCounts) {
    double clusters = 0;
    // Written as a negated comparison so that NaN is skipped too; a test for clusters < 0 would
    // let it pass.
    if (FAILED((Engine().*row.read)(volume, &clusters)) || !(clusters >= 0)) continue;
    m_fields[row.count]->setText(FormatClusterCount(clusters));
    if (have_size) {
      // Multiplied as doubles, as the product may exceed 32 bits: 2,000,000 clusters of 4096 bytes
      // are 8,192,000,000 bytes.
      const double bytes = clusters * static_cast<double>(cluster_size);
      m_fields[row.count + 1]->setText(
          QString::fromStdU16String(FormatSizeOneDecimal(static_cast<std::int64_t>(bytes))));
    }
  }
  // The volume's GUID path is long: each field shows its whole value.
  for (QLineEdit* field : m_fields) ShowWholeText(field);
  return S_OK;
}

// The page has nothing to write and reports success, so that saving it does not count as a
// refusal.
HRESULT CDriveInfoProperties::Save(std::u16string) { return S_OK; }
