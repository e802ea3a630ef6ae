/*
 * Builds the two pieces shared by the options panes, handing back widgets that get their parent
 * when a layout takes them in.
 */
#include "gui/pages/options/OptionsPaneParts.h"

#include <QBoxLayout>

#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/GradientBanner.h"

void AddPaneBanner(QBoxLayout* layout, const QString& title) {
  auto* row = new QHBoxLayout;
  row->addWidget(new CGradientBanner(QStringLiteral("   ") + title));
  layout->addLayout(row);
}

CClickHereWidget* NewLearnMoreLink(const char* help_key) {
  auto* link = new CClickHereWidget;
  link->SetHelpKey(QString::fromLatin1(help_key));
  return link;
}
