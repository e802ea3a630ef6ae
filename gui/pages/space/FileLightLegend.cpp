/*
 * Draws a strip with two faces: first an instruction beside an Analyze button, later the samples
 * and captions that explain the map. The constructor builds both sets and hides the second;
 * SetBuildDone swaps them, and nothing here swaps them back. The button's click leaves as
 * AnalyzeRequested, so the strip starts no scan itself. A skin change reloads the background,
 * which paintEvent stretches to the current size.
 */
#include "gui/pages/space/FileLightLegend.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "common/settings/ProductKey.h"
#include "gui/foundation/ApplicationObject.h"
#include "gui/foundation/ReaderAccess.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/foundation/Translation.h"
#include "gui/foundation/WrappingRowLayout.h"
#include "win/registry.h"

const char CFileLightLegend::kDefaultInstructionsUrl[] = "https://www.ostrel.com/calvorix/space-explorer";

CFileLightLegend::CFileLightLegend() : CTranslatable(kProgramTranslationContext) {
  m_infoIcon = new CAccLabel(this);
  m_infoIcon->setPixmap(LoadSkinPixmap("bullet_info_16.png"));
  m_instruction = new CAccLabel(
      Tr("You must first Analyze the selected folder.<br>Click the Analyze button on the toolbar."), this);
  m_instruction->setWordWrap(false);
  m_analyze = new QPushButton(Tr("Analyze"), this);
  NameByItsSubject(m_analyze, Tr("Space Explorer"));
  m_description = new CAccLabel(Tr("Space distribution between files and folders inside the directory"), this);
  m_description->setWordWrap(true);
  m_folderSample = new CAccLabel(this);
  m_folderSample->setPixmap(QPixmap(":/images/filelight-legend-folders.png"));
  m_fileSample = new CAccLabel(this);
  m_fileSample->setPixmap(QPixmap(":/images/filelight-legend-files.png"));
  m_filesCaption = new CAccLabel(Tr("Files"), this);
  m_filesCaption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_foldersCaption = new CAccLabel(Tr("Folders"), this);
  m_foldersCaption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  // Two translated pieces enclose the address: the first ends inside href=' and the second begins
  // with the closing quote, so a translation must keep both quotes. The label has no parent yet
  // and gets one when the column layout takes it.
  auto* link = new CAccLabel(Tr("<p>What is <b>Space Explorer</b> and how to use it: <a href='") +
                             ReadInstructionsUrl() + Tr("'> Space Explorer Resources </a></p>"));
  link->setOpenExternalLinks(true);
  link->setWordWrap(true);

  auto* samples = new QHBoxLayout;
  samples->addWidget(m_description);
  samples->addSpacing(10);
  samples->addWidget(m_fileSample);
  samples->addWidget(m_filesCaption, 0, Qt::AlignVCenter);
  samples->addSpacing(10);
  samples->addWidget(m_folderSample);
  samples->addWidget(m_foldersCaption, 0, Qt::AlignVCenter);
  samples->addStretch();
  // Beside the instructions where the pane is wide enough, below them on a
  // narrow one: the explorer's tree keeps the room its columns need.
  auto* instructions = new CWrappingRowLayout;
  instructions->AddWidget(m_infoIcon);
  instructions->AddWidget(m_instruction);
  instructions->AddWidget(m_analyze);
  auto* column = new QVBoxLayout(this);
  column->addLayout(samples);
  column->addWidget(link);
  column->addLayout(instructions);

  // Loads the first background; the connection below covers only later changes.
  SkinChanged();
  // Its picture follows the skin, as the pane around it does.
  ConnectToSkinChanged(this, SLOT(SkinChanged()));
  connect(m_analyze, &QPushButton::clicked, this, &CFileLightLegend::OnAnalyze);
  // These five must be the ones SetBuildDone shows: a label hidden here and missing there would
  // stay hidden.
  for (QWidget* widget : {static_cast<QWidget*>(m_description), static_cast<QWidget*>(m_folderSample),
                          static_cast<QWidget*>(m_fileSample), static_cast<QWidget*>(m_filesCaption),
                          static_cast<QWidget*>(m_foldersCaption)})
    widget->hide();
}

QString CFileLightLegend::ReadInstructionsUrl() {
  std::u16string url;
  // Zero means success; on any other result, such as a value that does not exist, the built-in
  // address is used.
  if (win::registry::GetString(HKEY_LOCAL_MACHINE, kProductKey, u"SpaceExplorerInstructionsUrl", &url) == 0)
    return QString::fromStdU16String(url);
  return QString::fromLatin1(kDefaultInstructionsUrl);
}

void CFileLightLegend::SkinChanged() {
  m_background = LoadSkinPixmap("filelight-legend.png");
  update();
}

// The pane calls this after each finished scan. Hiding a hidden widget or showing a shown one
// changes nothing, so repeated calls do no harm.
void CFileLightLegend::SetBuildDone() {
  m_infoIcon->hide();
  m_instruction->hide();
  m_analyze->hide();
  for (QWidget* widget : {static_cast<QWidget*>(m_description), static_cast<QWidget*>(m_folderSample),
                          static_cast<QWidget*>(m_fileSample), static_cast<QWidget*>(m_filesCaption),
                          static_cast<QWidget*>(m_foldersCaption)})
    widget->show();
}

void CFileLightLegend::OnAnalyze() { emit AnalyzeRequested(); }

void CFileLightLegend::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(this);
    // Drawing into rect() fits the picture to the strip's height as well. The inner scope ends the
    // painter before the base class handles the event.
    if (!m_background.isNull()) painter.drawPixmap(rect(), StretchPixmapToWidth(m_background, width()));
  }
  QWidget::paintEvent(event);
}
