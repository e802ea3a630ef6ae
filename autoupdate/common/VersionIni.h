// CVersionIni: the update site's version file, a text-form CIniFile with
// the lines "Version=<decimal>", "Description=<text>" and
// "UpdateFileNameIntel=<file name>". Any other line, or one without a value,
// makes the whole file invalid; a repeated line overwrites the earlier one.
//
// The package's SHA-256 travels as the comment line
// "#UpdateFileSha256=<64 hexadecimal digits>": readers that know nothing
// of it skip it as a comment, and this reader starts a package only when
// its digest matches (see CUpdateRun).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "autoupdate/common/IniFile.h"

class CVersionIni : public CIniFile {
 public:
  // Far more than any real version file holds (three short lines and a
  // digest): a larger one, from a site or whoever stands in for it, is
  // refused before it is read, and its download stops there.
  static constexpr std::size_t kMaxFileSize = std::size_t{1} << 20;

  std::int32_t GetVersion() const { return m_version; }
  const std::string& GetDescription() const { return m_description; }
  const std::string& GetUpdateFileName() const { return m_updateFileNameIntel; }
  // The digest in lower case, or empty when the file carries none (or a
  // malformed one).
  const std::string& GetUpdateFileSha256() const { return m_sha256; }

  // "Version"'s reading: leading blanks and a sign, digits up to the first
  // other character, clamped to the signed 32-bit range; 0 without digits.
  static std::int32_t ParseVersion(const std::string& text);

 protected:
  bool ParseLine(std::string_view line) override;
  std::size_t GetMaxFileSize() override { return kMaxFileSize; }
  void ParseComment(std::string_view line) override;

 private:
  std::int32_t m_version = 0;
  std::string m_description;
  std::string m_updateFileNameIntel;
  std::string m_sha256;
};
