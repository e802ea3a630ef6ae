#include "gui/pages/tools/TweakPage.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/ReaderAccess.h"
#include "gui/foundation/Translation.h"
#include "gui/foundation/Win32Error.h"
#include "gui/pages/tools/TweakChangeDialog.h"
#include "gui/pages/tools/TweakManager.h"
#include "win/core.h"

CTweakPage::CTweakPage(int category, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), CTranslatable(kProgramTranslationContext) {
  Build(category);
}

CTweakPage::~CTweakPage() = default;

QString CTweakPage::T(const char* source) const { return QString::fromStdU16String(TranslateString(*this, source)); }

void CTweakPage::Build(int category) {
  if (QLayout* old = layout()) {
    delete old;
    for (QObject* child : children()) child->deleteLater();
    // The old buttons go with the event loop; their entries go now, so a
    // new button at a freed address never inherits one.
    m_buttonIds.clear();
    m_buttonCategories.clear();
  }

  m_learnMore = new CClickHereWidget(this);
  m_learnMore->SetHelpKey(u"TweakInfoLearnMore"_qs);

  auto* grid = new QGridLayout;
  grid->setRowMinimumHeight(0, 15);
  int row = 1;

  const bool admin = IsUserAdmin();
  CTweakManager manager;
  TweakList list;
  switch (category) {
    case Performance:
      manager.GetPerformanceTweaks(list, admin);
      break;
    case Security:
      manager.GetSecurityTweaks(list, admin);
      break;
    default:
      manager.GetAppearanceTweaks(list, admin);
      break;
  }
  AddTweakRows(grid, row, list, category);

  grid->setColumnStretch(1, 10);
  grid->setRowMinimumHeight(row + 1, 5);
  grid->setRowStretch(row + 2, 1);
  grid->setSpacing(4);
  grid->setContentsMargins(4, 4, 4, 4);

  auto* side = new QVBoxLayout;
  side->addWidget(m_learnMore);
  side->addStretch();
  auto* page = new QHBoxLayout(this);
  page->addLayout(grid, 0);
  page->addStretch();
  page->addLayout(side, 1);
}

void CTweakPage::AddTweakRows(QGridLayout* grid, int& row, const TweakList& list, int category) {
  for (const auto& [id, entry] : list) {
    auto* title = new CAccLabel(QString::fromStdU16String(entry.Title), this);
    grid->addWidget(title, row, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addItem(new QSpacerItem(50, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), row, 1);
    const bool known = entry.StateError == 0;
    auto* state = new CAccLabel(!known ? T("Unknown") : entry.State ? T("<b>On</b>") : T("Off"), this);
    if (!known) {
      // Said, with its reason; a state that cannot be read cannot be turned either.
      const QString why = T("The state of this tweak cannot be read: %1").arg(Win32ErrorText(entry.StateError));
      state->setToolTip(why);
      state->setAccessibleDescription(why);
    }
    grid->addWidget(state, row, 2, Qt::AlignRight | Qt::AlignVCenter);
    grid->addItem(new QSpacerItem(50, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), row, 3);
    auto* change = new QPushButton(T("Change..."), this);
    NameByItsSubject(change, title->text());
    change->setMaximumHeight(23);
    change->setFixedWidth(80);
    change->setEnabled(known);
    grid->addWidget(change, row, 4);
    grid->addItem(new QSpacerItem(20, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), row, 5);
    auto* learn_more = new CClickHereWidget(this);
    learn_more->SetHelpKey(entry.LearnMoreKey);
    grid->addWidget(learn_more, row, 6);
    grid->setRowMinimumHeight(row, 30);

    // A whole click, by mouse or by key (Space): the page is built afresh
    // inside it, and the old button goes only with the event loop.
    const std::u16string tweak = id;
    connect(change, &QPushButton::clicked, this, [this, tweak, category] {
      ChangeTweak(tweak);
      Build(category);
    });
    m_buttonIds[change] = id;
    m_buttonCategories[change] = category;
    ++row;
  }
}

void CTweakPage::ChangeTweak(const std::u16string& id) {
  const QString tweak = QString::fromStdU16String(id);
  CTweakManager manager;
  QString description;
  QString title;
  std::int32_t state = 0;
  manager.GetTweakDescription(tweak, description);
  manager.GetTweakTitle(tweak, title);
  manager.GetTweakState(tweak, state);

  CTweakChangeDialog dialog(title, description, state);
  if (dialog.exec() != QDialog::Accepted) return;
  // A refused write (an administrator's filtered rights, a locked key) is
  // said; the rebuilt row then shows the state the system still has.
  const std::int32_t result = manager.SetTweakState(tweak, dialog.NewState());
  if (result != 0) {
    QMessageBox::warning(nullptr, title, T("The tweak could not be changed: %1").arg(Win32ErrorText(result)),
                         QMessageBox::Ok);
  }
}
