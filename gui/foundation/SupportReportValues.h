// How the support report reads what it shows of the machine: registry
// values (their secrets masked), registry paths and a volume's boot.ini. A
// file of its own, apart from the dialog, so that the fuzz targets compile
// these readers alone.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "win/registry.h"

// What a secret's data reads as in the report.
inline constexpr const char16_t* kSecretMask = u"********";

// The root key and the sub key path of a full key path; an unknown root
// name gives HKEY_USERS.
void ParseRegistryPath(const std::u16string& path, HKEY& root, std::u16string& sub_key);
// " - Data: " and the bytes in hexadecimal, 12 on the first row and 13 on
// each further one, no break before the last byte.
QString BinaryDataLine(const std::vector<unsigned char>& bytes);
// Whether a value's data is a secret that the report masks: by the value's
// name ("Password" in it), or by its key (a key named "Protected", where the
// suite keeps secrets alone).
bool IsSecretValueName(const std::u16string& name);
bool IsSecretKeyPath(const std::u16string& path);
// The text with the passwords it holds masked: a connection string's
// "Password=" and "Pwd=" fields and the password of "user:password@" (a
// proxy's or a mail server's address).
QString MaskSecretsInText(const QString& text);
// Whether binary data holds such a password as text (UTF-16 or 8-bit).
bool HoldsSecretText(const std::vector<unsigned char>& bytes);
// The first 1024 bytes of a boot.ini as 8-bit text; false when the file
// cannot be opened.
bool ReadBootIniText(const std::u16string& path, QString* text);
