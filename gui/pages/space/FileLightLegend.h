// CFileLightLegend: the strip above the radial map. Before the first map it
// asks the user to analyse the folder; once a map is built it explains the
// colours. It always carries the link to the space explorer's help page.
#pragma once

#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include "common/translation/Translatable.h"
#include "gui/foundation/AccLabel.h"

class CFileLightLegend : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  CFileLightLegend();

  // The help address: the product key's SpaceExplorerInstructionsUrl, or
  // the built-in one.
  static QString ReadInstructionsUrl();
  static const char kDefaultInstructionsUrl[];

  QPushButton* AnalyzeButton() const { return m_analyze; }

 signals:
  // The user asked for an analysis of the page's folder (the controller
  // passes it on to every view).
  void AnalyzeRequested();

 public slots:
  void SkinChanged();
  void SetBuildDone();
  void OnAnalyze();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString Tr(const char* text) const { return QString::fromStdU16String(Translate(text)); }

  QPixmap m_background;
  CAccLabel* m_infoIcon;
  CAccLabel* m_instruction;
  QPushButton* m_analyze;
  CAccLabel* m_description;
  CAccLabel* m_folderSample;
  CAccLabel* m_fileSample;
  CAccLabel* m_filesCaption;
  CAccLabel* m_foldersCaption;
};
