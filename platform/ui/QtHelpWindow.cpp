#include "platform/ui/QtHelpWindow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QSplitter>
#include <QTextBrowser>
#include <QTreeWidget>
#include <vector>

namespace {

// The file's objects are named by this scheme, so that relative links and
// pictures resolve inside the file.
constexpr char16_t kScheme[] = u"its";

// A page of the file, its pictures and style sheets read from it.
class CHelpPage : public QTextBrowser {
 public:
  CHelpPage(const CCompiledHelp& help, QWidget* parent) : QTextBrowser(parent), m_help(help) {}

  QVariant loadResource(int type, const QUrl& name) override {
    if (name.scheme() == QStringView(kScheme)) return m_help.Read(name.path());
    return QTextBrowser::loadResource(type, name);
  }

 private:
  const CCompiledHelp& m_help;
};

QUrl TopicUrl(const QString& path) {
  QUrl url;
  url.setScheme(QString::fromUtf16(kScheme));
  url.setPath(path);
  return url;
}

}  // namespace

CHelpWindow::CHelpWindow(std::unique_ptr<CCompiledHelp> help)
    : m_help(std::move(help)), m_contents(new QTreeWidget()), m_page(new CHelpPage(*m_help, nullptr)) {
  setWindowTitle(m_help->Title().isEmpty() ? u"HTML Help"_qs : m_help->Title());
  m_contents->setHeaderHidden(true);
  m_contents->setAccessibleName(u"Contents"_qs);
  std::vector<QTreeWidgetItem*> parents;
  for (const CCompiledHelp::CTopic& topic : m_help->Contents()) {
    parents.resize(std::min<size_t>(parents.size(), topic.depth));
    auto* item = parents.empty() ? new QTreeWidgetItem(m_contents) : new QTreeWidgetItem(parents.back());
    item->setText(0, topic.name);
    item->setData(0, Qt::UserRole, topic.path);
    parents.push_back(item);
  }
  m_contents->expandAll();
  connect(m_contents, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
    const QString path = item->data(0, Qt::UserRole).toString();
    if (!path.isEmpty()) ShowTopic(path);
  });
  connect(m_contents, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    const QString path = item->data(0, Qt::UserRole).toString();
    if (!path.isEmpty()) ShowTopic(path);
  });
  // A link is followed here: Qt would hand a link of an unknown scheme to
  // the desktop.
  m_page->setOpenLinks(false);
  connect(m_page, &QTextBrowser::anchorClicked, this,
          [this](const QUrl& link) { m_page->setSource(m_page->source().resolved(link)); });
  // A reader names the page by its title; the contents follow the page.
  connect(m_page, &QTextBrowser::sourceChanged, this, [this](const QUrl& source) {
    m_page->setAccessibleName(m_page->documentTitle());
    for (QTreeWidgetItemIterator it(m_contents); *it; ++it) {
      if ((*it)->data(0, Qt::UserRole).toString() == source.path()) {
        m_contents->setCurrentItem(*it);
        break;
      }
    }
  });

  auto* splitter = new QSplitter(this);
  splitter->addWidget(m_contents);
  splitter->addWidget(m_page);
  splitter->setStretchFactor(1, 3);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splitter);
  resize(760, 540);
  ShowTopic(m_help->DefaultTopic());
}

void CHelpWindow::ShowTopic(const QString& path) { m_page->setSource(TopicUrl(path), QTextDocument::HtmlResource); }
