// The support report's readers (see SupportReportValues.h).
#include "gui/foundation/SupportReportValues.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringList>

#include "win/fs.h"
#include "win/strings.h"
#include "win/uniquehandle.h"

namespace {

constexpr DWORD kBootIniBytes = 1024;

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

}  // namespace

bool IsSecretValueName(const std::u16string& name) {
  // By what the name means: every spelling of a password holds "pass" or
  // "pwd" ("Password", "ProxyPass", "Passwd", "Pwd").
  const QString text = Q(name);
  return text.contains(QStringLiteral("pass"), Qt::CaseInsensitive) ||
         text.contains(QStringLiteral("pwd"), Qt::CaseInsensitive);
}

bool IsSecretKeyPath(const std::u16string& path) {
  // The update settings keep their password in a key of its own that only
  // the administrator reads: everything there is secret.
  return Q(path).split(u'\\').contains(QStringLiteral("Protected"), Qt::CaseInsensitive);
}

namespace {

bool IsSchemeCharacter(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' ||
         c == u'.';
}

bool EndsLine(QChar c) { return c == u'\r' || c == u'\n' || c == u'\0'; }

// The first "scheme://" from `from` on whose scheme starts a word (the
// text's start, a blank or a list's punctuation before it): a "://" in the
// middle of a word ("user:Se://cret@host") is a password's, not an
// address's. -1 when there is none.
qsizetype NextAddress(const QString& text, qsizetype from) {
  for (;;) {
    const qsizetype marker = text.indexOf(QStringLiteral("://"), from);
    if (marker < 0) return -1;
    qsizetype scheme = marker;
    while (scheme > 0 && IsSchemeCharacter(text[scheme - 1])) --scheme;
    if (scheme < marker && text[scheme].isLetter() &&
        (scheme == 0 || text[scheme - 1].isSpace() || QStringLiteral(";,=\"'()<>[]|").contains(text[scheme - 1])))
      return scheme;
    from = marker + 3;
  }
}

// The password of every "scheme://user:password@host" in the text. People
// type passwords unencoded, so one may hold "/", "@" or blanks: it is taken
// to reach the last "@" before the line ends or the next address begins
// (a "scheme://" that starts a word), which holds what RFC 3986 reads as the user information and more, never
// less. An address without "@" after "user:" ("http://host:8080/x") has no
// password.
QString MaskUrlPasswords(const QString& text, const QString& mask) {
  QString masked;
  qsizetype copied = 0;
  qsizetype from = 0;
  for (;;) {
    const qsizetype marker = text.indexOf(QStringLiteral("://"), from);
    if (marker < 0) break;
    from = marker + 3;
    qsizetype scheme = marker;
    while (scheme > 0 && IsSchemeCharacter(text[scheme - 1])) --scheme;
    if (scheme == marker || !text[scheme].isLetter()) continue;
    qsizetype at = marker + 3;
    while (at < text.size() && !EndsLine(text[at]) && !text[at].isSpace() &&
           !QStringLiteral("@?#:/").contains(text[at]))
      ++at;
    if (at >= text.size() || text[at] != u':') continue;
    const qsizetype start = at + 1;
    qsizetype end = start;
    while (end < text.size() && !EndsLine(text[end])) ++end;
    const qsizetype next = NextAddress(text, start);
    if (next >= 0 && next < end) end = next;
    const qsizetype last_at = text.lastIndexOf(u'@', end - 1);
    if (last_at < start) continue;
    masked += QStringView(text).mid(copied, start - copied);
    masked += mask;
    copied = last_at;
    from = last_at + 1;
  }
  masked += QStringView(text).mid(copied);
  return masked;
}

}  // namespace

QString MaskSecretsInText(const QString& text) {
  // A field whose name holds "pass" or "pwd" ("Password=", "Pwd=",
  // "ProxyPassword=" in a connection string, "Pass=", "Passwd="), its value
  // plain to the field's end or quoted to its real end (a doubled quote is
  // one quote of the value), with whatever a malformed field has after its
  // closing quote up to the field's end: it may be the password's rest.
  static const QRegularExpression field(
      QStringLiteral(R"((\b[A-Za-z0-9_.\-]*(?:pass|pwd)[A-Za-z0-9_.\-]*\s*=\s*))"
                     R"(((?:"(?:[^"]|"")*(?:"|$)|'(?:[^']|'')*(?:'|$))(?:[^;\x00\r\n]*[^;\s\x00])?|[^;\x00\r\n]*))"),
      QRegularExpression::CaseInsensitiveOption);
  // A server text's "user:password@host" without a scheme.
  static const QRegularExpression login(QStringLiteral(R"((^|[\s;=,\x00])([^\s:/@;=,\x00]*):[^\s/@;\x00]*@)"));
  QString masked = MaskUrlPasswords(text, Q(kSecretMask));
  masked.replace(field, QStringLiteral("\\1") + Q(kSecretMask));
  masked.replace(login, QStringLiteral("\\1\\2:") + Q(kSecretMask) + u'@');
  return masked;
}

bool HoldsSecretText(const std::vector<unsigned char>& bytes) {
  // Texts inside binary values are UTF-16 (at either byte offset) or 8-bit.
  const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  std::vector<QString> forms = {QString::fromLatin1(raw)};
  for (std::size_t start = 0; start < 2 && start < bytes.size(); ++start) {
    std::u16string units;
    for (std::size_t i = start; i + 1 < bytes.size(); i += 2)
      units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    forms.push_back(Q(units));
  }
  for (const QString& form : forms)
    if (MaskSecretsInText(form) != form) return true;
  return false;
}

void ParseRegistryPath(const std::u16string& path, HKEY& root, std::u16string& sub_key) {
  const QStringList pieces = Q(path).split(u'\\', Qt::SkipEmptyParts);
  const std::u16string root_name = pieces.isEmpty() ? std::u16string() : pieces.first().toStdU16String();
  sub_key = pieces.mid(1).join(u'\\').toStdU16String();
  const struct {
    const char16_t* name;
    HKEY key;
  } roots[] = {{u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
               {u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
               {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
               {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}};
  root = HKEY_USERS;
  for (const auto& known : roots)
    if (_wcsicmp(root_name.c_str(), known.name) == 0) root = known.key;
}

QString BinaryDataLine(const std::vector<unsigned char>& bytes) {
  QString line = QStringLiteral(" - Data: ");
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if ((i + 1) % 13 == 0 && i != bytes.size() - 1) line += QStringLiteral("\\\r\n  ");
    if (i > 0) line += u',';
    line += QStringLiteral("%1").arg(bytes[i], 2, 16, QChar(u'0'));
  }
  return line;
}

bool ReadBootIniText(const std::u16string& path, QString* text) {
  win::UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE || !file.Get()) return false;
  char buffer[kBootIniBytes] = {};
  DWORD read = 0;
  if (!ReadFile(file.Get(), buffer, kBootIniBytes, &read, nullptr)) read = 0;
  *text = QString::fromLatin1(buffer, static_cast<int>(read));
  return true;
}
