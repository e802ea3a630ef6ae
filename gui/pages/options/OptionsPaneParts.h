// Pieces every options pane is built of: the banner that names it and the
// "Learn More" link of its help text.
#pragma once

#include <QString>

class CClickHereWidget;
class QBoxLayout;

// The banner, "   " + `title` as the panes show it, in a row of its own.
void AddPaneBanner(QBoxLayout* layout, const QString& title);
CClickHereWidget* NewLearnMoreLink(const char* help_key);
