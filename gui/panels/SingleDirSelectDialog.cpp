// The single-folder picker (see SingleDirSelectDialog.h).
#include "gui/panels/SingleDirSelectDialog.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "gui/foundation/WindowPlacement.h"

CSingleDirSelectDialog::CSingleDirSelectDialog(QWidget* parent, const QString& title,
                                               CDriveProxyFilter::DriveNames driveNames)
    : QDialog(parent), CTranslatable(kProgramTranslationContext) {
  setWindowTitle(title);
  m_tree = new CFolderTreeView(this, std::move(driveNames));
  m_tree->setAccessibleName(TranslatedQString(*this, "Folders"));
  m_tree->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  m_tree->header()->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);

  m_add = new QPushButton(TranslatedQString(*this, "Add ->"), this);
  // Nothing is picked yet; OnTreeSelectionChanged switches the button on later.
  m_add->setEnabled(false);
  m_cancel = new QPushButton(TranslatedQString(*this, "Cancel"), this);

  auto* buttons = new QVBoxLayout;
  // The expanding spacers above and below share the spare height, which keeps the two buttons
  // centred beside the tree, with a gap of one button's minimum height between them.
  buttons->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
  buttons->addWidget(m_add);
  buttons->addItem(new QSpacerItem(0, m_add->minimumSizeHint().height(), QSizePolicy::Fixed, QSizePolicy::Fixed));
  buttons->addWidget(m_cancel);
  buttons->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
  auto* grid = new QGridLayout(this);
  grid->addWidget(m_tree, 1, 0);
  grid->addLayout(buttons, 1, 1);

  // Connected once m_add exists, because the slot dereferences it.
  connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &CSingleDirSelectDialog::OnTreeSelectionChanged);
  connect(m_add, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
  FitDialogToScreen(this, true, true);
}

QString CSingleDirSelectDialog::GetSelectedPath() const {
  // Works on a copy, since replace changes the string in place: "C:\Data" comes out as "C:/Data".
  return QString(m_tree->CurrentFolder()).replace(u'\\', u'/');
}

// Ignores both selection arguments and asks the tree about its current item, so the button follows
// the same item that GetSelectedPath reads.
void CSingleDirSelectDialog::OnTreeSelectionChanged(const QItemSelection&, const QItemSelection&) {
  m_add->setEnabled(m_tree->CanPickCurrent());
}
