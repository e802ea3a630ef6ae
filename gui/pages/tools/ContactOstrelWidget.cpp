// The technical-assistance page (see ContactOstrelWidget.h).
#include "gui/pages/tools/ContactOstrelWidget.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "common/settings/ProductKey.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/GatherSupportInfo.h"
#include "gui/foundation/GradientBanner.h"
#include "gui/foundation/Translation.h"
#include "gui/support/SupportEngine.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

namespace {

// An address is a line of text; a longer value is not one.
constexpr DWORD kUrlLimit = 4096;

// An empty address means the value could not be read; the click then does nothing.
void OpenProductUrl(const char16_t* name) {
  const QString url = CContactOstrelWidget::ProductUrl(name);
  if (!url.isEmpty()) QDesktopServices::openUrl(QUrl(url));
}

}  // namespace

// Reads the value in two steps, first its type and size, then its text. Each failure gives an
// empty string, and `key` closes the registry handle on every return.
QString CContactOstrelWidget::ProductUrl(const char16_t* name) {
  win::UniqueKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return {};
  DWORD type = 0, size = 0;
  // Only text values up to the limit are taken. The size is in bytes, so the limit of 4096
  // characters is 8192 bytes here. An expandable string is accepted, but its variables are not
  // expanded.
  if (RegQueryValueExW(key.Get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || size > kUrlLimit * sizeof(WCHAR))
    return {};
  // One character more than the size asks for, which also covers an odd byte count: 21 bytes give
  // 10 + 1 characters, a buffer of 22 bytes.
  std::u16string value(size / sizeof(WCHAR) + 1, u'\0');
  DWORD got = static_cast<DWORD>(value.size() * sizeof(WCHAR));
  // If the value has outgrown the buffer since the first query, this call fails and the result is
  // empty.
  if (RegQueryValueExW(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &got) != ERROR_SUCCESS)
    return {};
  // The registry may store a string with or without its closing zero. The text is cut to the bytes
  // received, then loses any zeros at its end.
  value.resize(got / sizeof(WCHAR));
  while (!value.empty() && value.back() == u'\0') value.pop_back();
  return QString::fromStdU16String(value);
}

// The widgets are created without a parent; adding them to the page's layouts makes them its
// children, so Qt deletes them with the page.
CContactOstrelWidget::CContactOstrelWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), CTranslatable(kProgramTranslationContext) {
  auto* grid = new QGridLayout(this);
  grid->setColumnStretch(1, 1);

  m_banner = new CGradientBanner(T("Technical Assistance"));
  auto* banner_box = new QHBoxLayout;
  banner_box->addWidget(m_banner);
  grid->addLayout(banner_box, 0, 0, 1, 2);

  auto* buttons = new QVBoxLayout;
  m_contact = new QPushButton(T("Contact Tech. support"));
  m_suggest = new QPushButton(T("Make a suggestion"));
  m_supportInfo = new QPushButton(T("Support Info"));
  for (QPushButton* button : {m_contact, m_suggest, m_supportInfo}) buttons->addWidget(button);
  grid->addLayout(buttons, 1, 0);
  m_description = new CAccLabel(
      T("We will do whatever it takes to assure complete satisfaction with every interaction and contact with us."));
  m_description->setWordWrap(true);
  grid->addWidget(m_description, 1, 1);

  m_learnMore = new CClickHereWidget;
  m_learnMore->SetHelpKey(QStringLiteral("SendEmailWidgetLearnMore"));
  grid->addWidget(m_learnMore, 2, 1, Qt::AlignRight);

  connect(m_contact, &QPushButton::clicked, this, &CContactOstrelWidget::ContactTechSupport);
  connect(m_suggest, &QPushButton::clicked, this, &CContactOstrelWidget::MakeSuggestion);
  connect(m_supportInfo, &QPushButton::clicked, this, &CContactOstrelWidget::GetSupportInfo);
}

QString CContactOstrelWidget::T(const char* source) const { return TranslateText(*this, source); }

void CContactOstrelWidget::ContactTechSupport() { OpenProductUrl(u"SupportUrl"); }

void CContactOstrelWidget::MakeSuggestion() { OpenProductUrl(u"SuggestionsUrl"); }

// exec() runs the dialog modally, so it can live on the stack: the function returns only after it
// closes.
void CContactOstrelWidget::GetSupportInfo() {
  CGatherSupportInfo dialog(this);
  dialog.exec();
}
