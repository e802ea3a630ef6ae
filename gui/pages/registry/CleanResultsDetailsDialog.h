// CCleanResultsDetailsDialog: the registry result page's "Details...": what
// the registry cleaner does, and per registry area how many errors the
// last analysis found or the last clean fixed, with a total line.
#pragma once

#include <QDialog>
#include <QPushButton>

#include "gui/core/CleanRunSummary.h"
#include "gui/foundation/Translation.h"

class CCleanResultsDetailsDialog : public QDialog, public CTranslatable {
  Q_OBJECT

 public:
  explicit CCleanResultsDetailsDialog(const CCleanRunSummary& summary, QWidget* parent = nullptr);

  // "No errors", "1 error" or "%1 errors".
  QString ErrorCountText(int count) const;
  QPushButton* OkButton() const { return m_ok; }

 private:
  QString Text(const char* source) const;

  CCleanRunSummary m_summary;
  QPushButton* m_ok = nullptr;
};
