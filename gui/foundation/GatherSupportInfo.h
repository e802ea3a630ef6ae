// The "Computer Info" dialog: one read-only text of what support staff need
// to know about the machine and the installation (system, file versions,
// volumes, the product's registry keys, known conflicting software), built
// once when the dialog is made, and saved as a ".txt" file on request.
//
// Secrets are shown masked, in the view and in the saved file alike (see
// SupportReportValues.h); the file is written as UTF-8.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "common/translation/Translatable.h"
#include "gui/foundation/SupportReportValues.h"
#include "win/registry.h"

class QTextEdit;

struct RegistryEntry {
  std::u16string KeyPath;    // beginning with a root name
  std::u16string ValueName;  // empty: the default value; used when WholeKey is 0
  int WholeKey = 1;          // 1: the key, its sub keys and all values
};

class CGatherSupportInfo : public QDialog, public CTranslatable {
  Q_OBJECT

 public:
  explicit CGatherSupportInfo(QWidget* parent = nullptr);
  ~CGatherSupportInfo() override;

  // The report as the view shows it and as it is saved.
  QString ReportText() const;
  // Saves the report under the chosen name, ".txt" appended when it has
  // another ending; false with the reason when it cannot be written.
  // `saved` gets the name written.
  bool SaveReportAs(const QString& chosen, QString* saved, QString* error);

 public slots:
  void OnSaveSupportInfo();

 private:
  void CreateControls();
  void AddComputerInfo();
  void AddBiosInfo();
  void AddFileVersions();
  void AddFileSystemInfo();
  void AddRegistryInfo();
  void AddThirdPartyInfo();

  void AddRegistryEntry(const std::u16string& key_path, const std::u16string& value_name, int whole_key);
  void DumpRegistryKeyTree(HKEY key, const std::u16string& path, int depth);
  void DumpRegistryKey(HKEY key, const std::u16string& path);
  void DumpRegistryKeyValue(HKEY key, const std::u16string& path, const std::u16string& value_name);
  void DumpRegistryValue(HKEY key, const std::u16string& path, const std::u16string& value_name);

  // Appends one line (a text holding line breaks makes several) as plain
  // text, never as markup.
  void AddLine(const QString& line);
  void AlignCentre();
  void AlignLeft();

  std::vector<RegistryEntry> m_entries;
  QTextEdit* m_view = nullptr;
  bool m_empty = true;
};

// ": a.b.c.d", the file version of `file`; empty when it has none.
std::u16string GetFileVersionText(const std::u16string& file);
