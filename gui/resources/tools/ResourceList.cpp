// Reading the resource list and the skins' values, and filling a source's
// {{...}} fields (see ResourceList.h).
#include "gui/resources/tools/ResourceList.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

namespace {

// Lines are appended to what the list already holds, so both callers pass a fresh one. Text mode
// turns CR LF into a plain line end, and blank and comment lines are kept so that an index plus
// one is the line number in the file.
bool ReadLines(const QString& file, QStringList* lines, QString* error) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) {
    *error = file + ": cannot be read";
    return false;
  }
  QTextStream stream(&in);
  stream.setEncoding(QStringConverter::Utf8);
  while (!stream.atEnd()) lines->append(stream.readLine());
  return true;
}

// A line's text; a line that begins with "#" is a comment ("#" inside a
// line is a colour).
QString Trimmed(const QString& line) {
  // A comment comes back as an empty string, so callers skip comments and blank lines with one
  // isEmpty() test.
  const QString text = line.trimmed();
  return text.startsWith(u'#') ? QString() : text;
}

// "32x16" gives 32 by 16; "32", "32x", "1x2x3" and "0x16" are refused. The size may already be
// overwritten when this returns false, so use it only after true.
bool ParseSize(const QString& text, QSize* size) {
  const QStringList parts = text.split(u'x');
  bool w_ok = false, h_ok = false;
  if (parts.size() != 2) return false;
  *size = QSize(parts[0].toInt(&w_ok), parts[1].toInt(&h_ok));
  return w_ok && h_ok && size->width() > 0 && size->height() > 0;
}

// A number as a drawing wants it: no trailing zeros.
QString Number(double value) { return QString::number(value, 'g', 10); }

}  // namespace

bool CResourceList::LoadSkins(const QString& skinsFile, QString* error) {
  QStringList lines;
  if (!ReadLines(skinsFile, &lines, error)) return false;
  QString section;
  for (int i = 0; i < lines.size(); ++i) {
    const QString line = Trimmed(lines[i]);
    const QString where = skinsFile + ":" + QString::number(i + 1);
    if (line.isEmpty()) continue;
    if (line.startsWith(u'[') && line.endsWith(u']')) {
      section = line.mid(1, line.size() - 2).trimmed();
      // The first mention of a section fixes the skin's place in the order. A section may be
      // opened again later: its keys then join the earlier ones. "common" holds values but is no
      // skin.
      if (section != u"common" && !m_skins.contains(section)) m_skins.append(section);
      continue;
    }
    // The first "=" splits the line, so a value may hold more of them. A line without "=" or with
    // an empty key is refused, as is a pair before the first section.
    const qsizetype equals = line.indexOf(u'=');
    if (section.isEmpty() || equals <= 0) {
      *error = where + ": expected [section] or key = value";
      return false;
    }
    m_skinValues[section][line.left(equals).trimmed()] = line.mid(equals + 1).trimmed();
  }
  if (m_skins.isEmpty()) {
    *error = skinsFile + ": no skin";
    return false;
  }
  return true;
}

// Turns one list line into an entry per skin it stands for. Fields are split at white space, so no
// parameter value can hold a space. It needs the skins loaded already.
bool CResourceList::AddLine(const QString& line, const QString& where, QString* error) {
  const QStringList fields = line.split(QRegularExpression(u"\\s+"_qs), Qt::SkipEmptyParts);
  if (fields.size() < 3) {
    *error = where + ": expected path, source and size";
    return false;
  }
  const bool per_skin = fields[0].contains(u"<skin>") || fields[0].contains(u"<style>");
  QMap<QString, QString> params;
  QMap<QString, QMap<QString, QString>> overrides;  // by skin
  // A common resource gets one pass of the loop below, with an empty skin name.
  QStringList skins = per_skin ? m_skins : QStringList{QString()};
  for (int i = 3; i < fields.size(); ++i) {
    const qsizetype equals = fields[i].indexOf(u'=');
    if (equals <= 0) {
      *error = where + ": parameter '" + fields[i] + "' is not key=value";
      return false;
    }
    const QString key = fields[i].left(equals);
    const QString value = fields[i].mid(equals + 1);
    if (key == u"only") {
      // This replaces the choice made above, even for a path without a skin marker:
      // "only=skin_gray" then fills that one path with the gray skin's values, while two names
      // would give the same path twice and be refused below.
      skins = value.split(u',');
      for (const QString& skin : skins)
        if (!m_skins.contains(skin)) {
          *error = where + ": unknown skin '" + skin + "'";
          return false;
        }
    } else if (key.contains(u'@')) {
      // "size@skin_gray=20x20" is stored as overrides["skin_gray"]["size"] = "20x20".
      overrides[key.section(u'@', 1)][key.section(u'@', 0, 0)] = value;
    } else {
      params[key] = value;
    }
  }
  for (const QString& skin : skins) {
    ResourceEntry entry;
    entry.skin = skin;
    entry.values[u"skin"_qs] = skin;
    entry.source = fields[1];
    // Later writes win, so the order of these four loops is the precedence: common values, the
    // skin's, the line's parameters, then those for this skin alone.
    for (auto it = m_skinValues[u"common"_qs].cbegin(); it != m_skinValues[u"common"_qs].cend(); ++it)
      entry.values[it.key()] = it.value();
    for (auto it = m_skinValues[skin].cbegin(); it != m_skinValues[skin].cend(); ++it)
      entry.values[it.key()] = it.value();
    for (auto it = params.cbegin(); it != params.cend(); ++it) entry.values[it.key()] = it.value();
    for (auto it = overrides[skin].cbegin(); it != overrides[skin].cend(); ++it) entry.values[it.key()] = it.value();
    entry.path = fields[0];
    entry.path.replace(u"<skin>"_qs, skin).replace(u"<style>"_qs, entry.values.value(u"style"_qs));
    // A "size" value from any of the layers beats the line's third field: with 16x16 there and
    // size@skin_gray=20x20, gray gets 20x20 and the others keep 16x16.
    const QString size = entry.values.value(u"size"_qs, fields[2]);
    if (size != u"-") {
      if (!ParseSize(size, &entry.size)) {
        *error = where + ": size '" + size + "' is not WxH";
        return false;
      }
      // Set after the layers, so for a picture {{w}} and {{h}} match the size it is rendered at,
      // whatever the layers held.
      entry.values[u"w"_qs] = QString::number(entry.size.width());
      entry.values[u"h"_qs] = QString::number(entry.size.height());
    }
    // The path is also the renderer's output file, so a second entry with it would overwrite the
    // first one's result.
    for (const ResourceEntry& known : m_entries)
      if (known.path == entry.path) {
        *error = where + ": " + entry.path + " is listed twice";
        return false;
      }
    m_entries.append(entry);
  }
  return true;
}

bool CResourceList::Load(const QString& listFile, const QString& skinsFile, QString* error) {
  m_skins.clear();
  m_skinValues.clear();
  m_entries.clear();
  // The skins come first because AddLine expands each line against them.
  if (!LoadSkins(skinsFile, error)) return false;
  QStringList lines;
  if (!ReadLines(listFile, &lines, error)) return false;
  for (int i = 0; i < lines.size(); ++i) {
    const QString line = Trimmed(lines[i]);
    if (!line.isEmpty() && !AddLine(line, listFile + ":" + QString::number(i + 1), error)) return false;
  }
  return true;
}

bool FillSource(const ResourceEntry& entry, const QString& root, QString* text, QString* error) {
  QFile in(root + "/" + entry.source);
  if (!in.open(QIODevice::ReadOnly)) {
    *error = entry.path + ": source " + entry.source + " cannot be read";
    return false;
  }
  *text = QString::fromUtf8(in.readAll());
  // A source's own defaults ("<!-- defaults: key=value ... -->") give way
  // to every value the list and the skins set.
  ResourceEntry filled = entry;
  static const QRegularExpression defaults(u"<!--\\s*defaults:([^>]*)-->"_qs);
  if (const QRegularExpressionMatch line = defaults.match(*text); line.hasMatch()) {
    for (const QString& pair : line.captured(1).split(u' ', Qt::SkipEmptyParts)) {
      const qsizetype equals = pair.indexOf(u'=');
      // The test also sees defaults added just before, so the first of two equal keys stays.
      if (equals > 0 && !filled.values.contains(pair.left(equals)))
        filled.values[pair.left(equals)] = pair.mid(equals + 1);
    }
    text->remove(line.capturedStart(), line.capturedLength());
  }
  // The innermost field first, so that a field may build another's name.
  static const QRegularExpression field(u"\\{\\{([^{}]*)\\}\\}"_qs);
  // The right side must be a literal number. {{w-{{h}}}} still works: with w=48 and h=16 the inner
  // field goes first, leaving {{w-16}}, which gives 32.
  static const QRegularExpression arithmetic(u"^([A-Za-z_][A-Za-z0-9_.]*)\\s*([-+*/])\\s*(-?[0-9.]+)$"_qs);
  // Each round replaces one field and searches again from the start, so fields inside inserted
  // values and drawings are filled too. The limit ends a value that keeps producing itself.
  for (int rounds = 0; rounds < 10000; ++rounds) {
    const QRegularExpressionMatch match = field.match(*text);
    if (!match.hasMatch()) return true;
    const QString expression = match.captured(1).trimmed();
    QString value;
    if (expression.startsWith(u'@')) {
      QFile drawing(root + "/art/" + expression.mid(1) + ".svg");
      if (!drawing.open(QIODevice::ReadOnly)) {
        *error = entry.path + ": no drawing art/" + expression.mid(1) + ".svg";
        return false;
      }
      // The drawing's body, without its own <svg> element.
      const QString body = QString::fromUtf8(drawing.readAll());
      // Searching from "<svg" passes over an XML declaration's own ">". A missing "</svg>" gives
      // -1, which the next test catches as lying before open_end.
      const qsizetype open_end = body.indexOf(u'>', body.indexOf(u"<svg"_qs));
      const qsizetype close = body.lastIndexOf(u"</svg>"_qs);
      if (open_end < 0 || close < open_end) {
        *error = entry.path + ": art/" + expression.mid(1) + ".svg is no <svg> drawing";
        return false;
      }
      value = body.mid(open_end + 1, close - open_end - 1);
    } else if (const QRegularExpressionMatch sum = arithmetic.match(expression); sum.hasMatch()) {
      bool ok = false;
      // A key without a value reads as an empty string, which is no number, so it ends in the same
      // error.
      const double left = filled.values.value(sum.captured(1)).toDouble(&ok);
      const double right = sum.captured(3).toDouble();
      if (!ok) {
        *error = entry.path + ": '" + sum.captured(1) + "' is no number in {{" + expression + "}}";
        return false;
      }
      const QChar op = sum.captured(2)[0];
      value = Number(op == u'+' ? left + right : op == u'-' ? left - right : op == u'*' ? left * right : left / right);
    } else if (filled.values.contains(expression)) {
      value = filled.values.value(expression);
    } else {
      *error = entry.path + ": " + entry.source + " asks for {{" + expression + "}}, which has no value";
      return false;
    }
    text->replace(match.capturedStart(), match.capturedLength(), value);
  }
  *error = entry.path + ": " + entry.source + " never ends filling in (a value names itself)";
  return false;
}
