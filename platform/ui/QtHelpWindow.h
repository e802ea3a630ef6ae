// The help window: a compiled help file's contents on the left, the chosen
// page on the right, as the HTML Help control shows it. Links between the
// file's pages stay in the window.
#pragma once

#include <QWidget>
#include <memory>

#include "platform/ui/CompiledHelp.h"

class QTextBrowser;
class QTreeWidget;

class CHelpWindow : public QWidget {
 public:
  explicit CHelpWindow(std::unique_ptr<CCompiledHelp> help);

 private:
  void ShowTopic(const QString& path);

  std::unique_ptr<CCompiledHelp> m_help;
  QTreeWidget* m_contents;
  QTextBrowser* m_page;
};
