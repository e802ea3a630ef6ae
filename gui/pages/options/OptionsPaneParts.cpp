#include "OptionsPaneParts.h"

#include <QBoxLayout>

#include "ClickHereWidget.h"
#include "GradientBanner.h"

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
