// CTreeWidgetItemIconEx: one registered file type in the file-group
// editor's tree. Its icon is fetched the first time the view asks for it
// (most rows are never painted), and a type without an icon is not looked
// up again.
#pragma once

#include <QPixmap>
#include <QTreeWidgetItem>
#include <string>

class CTreeWidgetItemIconEx : public QTreeWidgetItem {
 public:
  CTreeWidgetItemIconEx() = default;

  QVariant data(int column, int role) const override;
  void setData(int column, int role, const QVariant& value) override;

  void SetExtension(const std::u16string& extension) { m_extension = extension; }
  const std::u16string& Extension() const { return m_extension; }
  bool IsIconLoaded() const { return m_loaded; }

 private:
  mutable QPixmap m_icon;
  mutable bool m_loaded = false;
  std::u16string m_extension;
};
