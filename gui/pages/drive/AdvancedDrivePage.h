// CAdvancedDrivePage: the base of the drive settings dialog's pages. A page
// loads its controls from the engine for one or several drives (keyed by
// their volume GUID text) and writes them back per drive. Results are
// HRESULTs: 0 done, negative an engine or argument failure, 1 a refusal
// the page has already told the user about.
//
// The pages reach the engine through the program's engine client and find
// the drives in the optimisation model; both are given to them at
// construction and outlive them.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <list>
#include <string>

#include "win/errors.h"
#include "win/types.h"

class CModelDefrager;
class CNq2EngineInterface;

// An ordered list of drive keys; duplicates are kept.
using TStringList = std::list<std::u16string>;

// The engine client and the drive model the pages work with.
struct DriveSettingsSources {
  CNq2EngineInterface* engine = nullptr;
  const CModelDefrager* model = nullptr;
};

// Whether the user's default language is Japanese, whose texts need wider
// labels on some pages.
bool IsJapaneseUser();

class QCheckBox;

// A box for a setting `holding` of `all` drives hold: unchecked for none,
// checked for all, else partially checked (and three-state for the user).
void ShowDriveCount(QCheckBox* box, int holding, int all);

class CAdvancedDrivePage : public QWidget {
  Q_OBJECT

 public:
  CAdvancedDrivePage(const DriveSettingsSources& sources, QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  // Checks the page's controls for one drive before anything is written
  // for any drive: 0, or 1 after a warning that names the drive. The
  // dialog asks every page for every drive first, so that a refusal never
  // leaves some drives written and others not.
  virtual HRESULT Validate(const std::u16string& key);

  // How pages warn: a message box by default; tests put their own here.
  using WarningHandler = std::function<void(const QString& title, const QString& text)>;
  static void SetWarningHandler(WarningHandler handler);

 public slots:
  virtual HRESULT Load(TStringList keys) = 0;
  virtual HRESULT Load(std::u16string key) = 0;
  virtual HRESULT Save(std::u16string key) = 0;
  // Save(key) for each key in order: a negative result stops at once and is
  // returned; otherwise 1 when any drive refused, else 0. An empty list is
  // E_INVALIDARG.
  virtual HRESULT Save(TStringList keys);

 protected:
  CNq2EngineInterface& Engine() const { return *m_sources.engine; }
  const CModelDefrager& Model() const { return *m_sources.model; }
  // The warning `text` (with the drive's display name under it when `key`
  // is not empty) with the page's handler.
  void Warn(const QString& title, const QString& text, const std::u16string& key = {}) const;

 private:
  DriveSettingsSources m_sources;
};
