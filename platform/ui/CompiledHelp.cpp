/*
 * Turns a .chm file into a title, a default topic and a list of topics, all filled in by Open.
 * Open takes the #SYSTEM record first, which may name a sitemap to parse; with no topics from
 * there, the pages themselves are listed. Every one of these steps fetches its bytes through Read,
 * which needs the handle Open stores in m_file. Paths pass through RootPath, so that names from
 * the record, the sitemap and callers take one form.
 */
#include "platform/ui/CompiledHelp.h"

#include <chm_lib.h>
#include <QRegularExpression>
#include <QtEndian>

namespace {

// The #SYSTEM record's entries the window uses.
enum ESystemCode : quint16 { kContentsFile = 0, kDefaultTopic = 2, kTitle = 3 };
// The record and a page are read whole; a larger one is no help file's.
constexpr LONGUINT64 kLargestObject = 64 * 1024 * 1024;

// Backslashes become slashes and a leading slash is added once: "guide\a.htm" gives
// "/guide/a.htm", and "/a.htm" stays as it is.
QString RootPath(QString path) {
  path.replace(u'\\', u'/');
  return path.startsWith(u'/') ? path : u'/' + path;
}

bool IsPage(const QString& path) {
  return path.endsWith(u".htm", Qt::CaseInsensitive) || path.endsWith(u".html", Qt::CaseInsensitive);
}

// The <title> of a page, or empty.
QString PageTitle(const QByteArray& page) {
  static const QRegularExpression title(
      u"<title[^>]*>(.*?)</title>"_qs,
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  // Without a match captured(1) is empty, and ListPages then falls back to the file name.
  // simplified() joins a title broken over several lines.
  return title.match(QString::fromUtf8(page)).captured(1).simplified();
}

// Called by chm_enumerate for each file; context is the vector that ListPages passes in.
int AddPage(chmFile*, chmUnitInfo* unit, void* context) {
  auto* pages = static_cast<std::vector<QString>*>(context);
  const QString path = QString::fromUtf8(unit->path);
  if (IsPage(path)) pages->push_back(path);
  return CHM_ENUMERATOR_CONTINUE;
}

}  // namespace

CCompiledHelp::~CCompiledHelp() {
  if (m_file) chm_close(m_file);
}

bool CCompiledHelp::Open(const std::string& host_path) {
  m_file = chm_open(host_path.c_str());
  if (!m_file) return false;
  // Must run before ListPages, which compares each page with the default topic set here.
  ReadSystemRecord();
  if (m_contents.empty()) ListPages();
  if (m_defaultTopic.isEmpty() && !m_contents.empty()) m_defaultTopic = m_contents.front().path;
  return !m_defaultTopic.isEmpty() && !Read(m_defaultTopic).isEmpty();
}

QByteArray CCompiledHelp::Read(const QString& path) const {
  chmUnitInfo unit{};
  const QByteArray name = RootPath(path).toUtf8();
  // The length comes from the file, so it is checked before the buffer is allocated.
  if (!m_file || chm_resolve_object(m_file, name.constData(), &unit) != CHM_RESOLVE_SUCCESS ||
      unit.length > kLargestObject)
    return {};
  QByteArray bytes(static_cast<qsizetype>(unit.length), Qt::Uninitialized);
  const LONGINT64 read = chm_retrieve_object(m_file, &unit, reinterpret_cast<unsigned char*>(bytes.data()), 0,
                                             static_cast<LONGINT64>(unit.length));
  // A short read gives nothing, since the rest of the buffer is uninitialized.
  if (read != static_cast<LONGINT64>(unit.length)) return {};
  return bytes;
}

// The record: a version (4 bytes), then entries of a code and a length
// (2 bytes each, little-endian) and that many bytes, texts ending in NUL.
void CCompiledHelp::ReadSystemRecord() {
  const QByteArray record = Read(u"/#SYSTEM"_qs);
  QString sitemap;
  for (qsizetype at = 4; at + 4 <= record.size();) {
    const quint16 code = qFromLittleEndian<quint16>(record.constData() + at);
    const quint16 length = qFromLittleEndian<quint16>(record.constData() + at + 2);
    at += 4;
    // An entry reaching past the record's end stops the loop; those before it keep their effect.
    if (at + length > record.size()) break;
    const QString text = QString::fromUtf8(record.constData() + at, qstrnlen(record.constData() + at, length));
    at += length;
    if (code == kContentsFile) sitemap = text;
    if (code == kDefaultTopic) m_defaultTopic = RootPath(text);
    if (code == kTitle) m_title = text;
  }
  if (!sitemap.isEmpty()) ReadContents(sitemap);
}

// The sitemap: <OBJECT type="text/sitemap"> entries with their Name and
// Local parameters, nested in <UL> lists.
void CCompiledHelp::ReadContents(const QString& sitemap) {
  static const QRegularExpression parts(
      u"<\\s*(/?)\\s*ul\\b[^>]*>|<object\\b(.*?)</object>"_qs,
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression param(u"<param\\s+name\\s*=\\s*\"([^\"]*)\"\\s+value\\s*=\\s*\"([^\"]*)\""_qs,
                                        QRegularExpression::CaseInsensitiveOption);
  const QString text = QString::fromUtf8(Read(RootPath(sitemap)));
  // The first <UL> raises this to 0, so outermost entries get depth 0 and those one list further
  // in get 1.
  int depth = -1;
  for (auto part = parts.globalMatch(text); part.hasNext();) {
    const QRegularExpressionMatch found = part.next();
    // Group 2 holds an object's body, so it is empty for a list tag; group 1 is "/" on a closing
    // one.
    if (found.capturedLength(2) == 0 && found.captured(0).contains(u"ul"_qs, Qt::CaseInsensitive)) {
      depth += found.captured(1).isEmpty() ? 1 : -1;
      continue;
    }
    CTopic topic;
    topic.depth = std::max(depth, 0);
    for (auto value = param.globalMatch(found.captured(2)); value.hasNext();) {
      const QRegularExpressionMatch entry = value.next();
      if (entry.captured(1).compare(u"Name"_qs, Qt::CaseInsensitive) == 0) topic.name = entry.captured(2);
      if (entry.captured(1).compare(u"Local"_qs, Qt::CaseInsensitive) == 0) topic.path = RootPath(entry.captured(2));
    }
    // An entry without a Local is kept, with an empty path; one without a name is dropped.
    if (!topic.name.isEmpty()) m_contents.push_back(topic);
  }
}

// A file without a sitemap: its pages, the default topic first, each by
// its title.
void CCompiledHelp::ListPages() {
  std::vector<QString> pages;
  chm_enumerate(m_file, CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_FILES, &AddPage, &pages);
  // Stable, so the other pages keep the order of enumeration.
  std::stable_partition(pages.begin(), pages.end(), [&](const QString& page) { return page == m_defaultTopic; });
  for (const QString& page : pages) {
    const QString title = PageTitle(Read(page));
    m_contents.push_back({title.isEmpty() ? page.mid(1) : title, page, 0});
  }
}
