// A skin's style sheet applied to the application for one scope (a test
// row): read from the compiled-in resources, cleared again at the end of
// the scope so that the next row starts unstyled.
#pragma once

#include <QString>

class CStyleSheetScope {
 public:
  // `style` is the sheet's name, such as "skin-blue" (":/qss/skin-blue.qss").
  explicit CStyleSheetScope(const QString& style);
  ~CStyleSheetScope();
  CStyleSheetScope(const CStyleSheetScope&) = delete;
  CStyleSheetScope& operator=(const CStyleSheetScope&) = delete;

  // Whether the sheet was found and applied.
  bool Applied() const { return m_applied; }

 private:
  bool m_applied = false;
};
