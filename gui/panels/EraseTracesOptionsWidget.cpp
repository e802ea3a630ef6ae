/*
 * Joins three option groups into one choice of two masks. Changes in a group arrive at the slots
 * here, which keep the browser options in step with the browser selection and pass the result on
 * as one signal. `m_updating` holds that signal back while several groups are written together.
 */
#include "gui/panels/EraseTracesOptionsWidget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/panels/EraseTracesOptionsGroups.h"

CEraseTracesOptionsWidget::CEraseTracesOptionsWidget(DWORD availableBrowsers, QWidget* parent) : QWidget(parent) {
  m_computerOptions = new CEraseTracesComputerOptionsGroup(this);
  m_browserOptions = new CEraseTracesBrowserOptionsGroup(this);
  m_browserSelection = new CEraseTracesBrowserSelectionGroup(availableBrowsers, this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(m_computerOptions);
  auto* browsers = new QHBoxLayout;
  browsers->addWidget(m_browserSelection);
  browsers->addWidget(m_browserOptions);
  column->addLayout(browsers);

  // Sets the starting state before the signals are connected: with no browser ticked, the browser
  // options begin disabled.
  OnBrowserSelectionChanged(m_browserSelection->GetOptions());
  connect(m_computerOptions, &COptionsCheckBoxGroupBase::OptionsChanged, this,
          &CEraseTracesOptionsWidget::OnComputerOptionsChanged);
  connect(m_browserOptions, &COptionsCheckBoxGroupBase::OptionsChanged, this,
          &CEraseTracesOptionsWidget::OnBrowserOptionsChanged);
  connect(m_browserSelection, &COptionsCheckBoxGroupBase::OptionsChanged, this,
          &CEraseTracesOptionsWidget::OnBrowserSelectionChanged);
}

CEraseTracesOptionsWidget::~CEraseTracesOptionsWidget() = default;

// The two groups use separate bits, so OR joins them without loss: computer options 24 (8 and 16)
// and browser option 1 give 25.
DWORD CEraseTracesOptionsWidget::Options() const {
  return m_computerOptions->GetOptions() | m_browserOptions->GetOptions();
}

DWORD CEraseTracesOptionsWidget::Browsers() const { return m_browserSelection->GetOptions(); }

void CEraseTracesOptionsWidget::SetOptions(DWORD options, DWORD browsers) {
  if (options == Options() && browsers == Browsers()) return;
  // While this is set the slots still run and adjust the browser options, but EmitOptionsChanged
  // stays silent, so listeners do not see a half-written state.
  m_updating = true;
  m_computerOptions->SetOptions(options);
  m_browserOptions->SetOptions(options);
  // Last, so that a selection left empty clears the browser options again.
  m_browserSelection->SetOptions(browsers);
  // Must be reset before the call below, or that report would be swallowed as well.
  m_updating = false;
  EmitOptionsChanged();
}

void CEraseTracesOptionsWidget::EmitOptionsChanged() {
  if (!m_updating) emit OptionsChanged(Options(), Browsers());
}

void CEraseTracesOptionsWidget::SelectAll() {
  m_updating = true;
  // The selection first: its report enables the browser options before
  // they are ticked.
  m_browserSelection->SelectAll();
  m_browserOptions->SelectAll();
  m_computerOptions->SelectAll();
  m_updating = false;
  EmitOptionsChanged();
}

// Unlike SetOptions, this does not compare first, so it reports even when nothing was ticked.
void CEraseTracesOptionsWidget::ClearAll() {
  m_updating = true;
  m_browserSelection->ClearAll();
  m_browserOptions->ClearAll();
  m_computerOptions->ClearAll();
  m_updating = false;
  EmitOptionsChanged();
}

void CEraseTracesOptionsWidget::OnComputerOptionsChanged() { EmitOptionsChanged(); }

void CEraseTracesOptionsWidget::OnBrowserOptionsChanged() { EmitOptionsChanged(); }

// Choosing a browser again only enables the browser options; the ticks cleared when the selection
// became empty are not restored.
void CEraseTracesOptionsWidget::OnBrowserSelectionChanged(DWORD browsers) {
  if (browsers == 0) m_browserOptions->SetOptions(0);
  m_browserOptions->setEnabled(browsers != 0);
  EmitOptionsChanged();
}
