// A compiled help file (.chm) as the help window reads it, through chmlib:
// its title and default topic (the #SYSTEM record), its table of contents
// (the sitemap the file names, or else its pages by their titles) and the
// bytes of any page or picture in it.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>
#include <vector>

struct chmFile;

class CCompiledHelp {
 public:
  struct CTopic {
    QString name;
    QString path;  // inside the file, from its root ("/index.html")
    int depth = 0;
  };

  CCompiledHelp() = default;
  ~CCompiledHelp();
  CCompiledHelp(const CCompiledHelp&) = delete;
  CCompiledHelp& operator=(const CCompiledHelp&) = delete;

  // False when the file is not a compiled help file with a page to show.
  bool Open(const std::string& host_path);

  const QString& Title() const { return m_title; }
  const QString& DefaultTopic() const { return m_defaultTopic; }
  const std::vector<CTopic>& Contents() const { return m_contents; }
  // The object at `path`; empty when the file has none.
  QByteArray Read(const QString& path) const;

 private:
  void ReadSystemRecord();
  void ReadContents(const QString& sitemap);
  void ListPages();

  chmFile* m_file = nullptr;
  QString m_title, m_defaultTopic;
  std::vector<CTopic> m_contents;
};
