// The resource list (ResourceList.txt) and the skins' values (Skins.txt):
// every picture and style sheet compiled into the program, each with the
// source it is made from. The build's art renderer and the resource test
// read them through this one reader.
//
// A list line is: resource path, source (below gui/resources), size
// ("WxH", or "-" for a text), then key=value parameters. A path holding
// "<skin>" or "<style>" stands for one resource per skin (its image folder
// or style name); "key@skin_gray=value" sets a parameter, and "size@..." the
// size, for one skin only; "only=skin_blue,skin_gray" limits the skins.
// A source's text takes "{{key}}" from the line's parameters, then the
// skin's values, then the common values; "{{key-2}}" (+ - * /) computes
// with a number, "{{@name}}" inserts the drawing art/name.svg.
#pragma once

#include <QList>
#include <QMap>
#include <QSize>
#include <QString>
#include <QStringList>

struct ResourceEntry {
  QString path;                   // below ":/", such as "images/skin_blue/btn_off.png"
  QString source;                 // below gui/resources, such as "art/panel.svg"
  QString skin;                   // the skin folder, empty for a common resource
  QSize size;                     // of a picture; invalid for a text
  QMap<QString, QString> values;  // everything a source may ask for
};

class CResourceList {
 public:
  // Reads both files; false with a message naming the file and line.
  bool Load(const QString& listFile, const QString& skinsFile, QString* error);

  const QList<ResourceEntry>& Entries() const { return m_entries; }
  const QStringList& SkinFolders() const { return m_skins; }

 private:
  bool LoadSkins(const QString& skinsFile, QString* error);
  bool AddLine(const QString& line, const QString& where, QString* error);

  QStringList m_skins;
  QMap<QString, QMap<QString, QString>> m_skinValues;  // by section ("common" too)
  QList<ResourceEntry> m_entries;
};

// The text of `entry`'s source with every {{...}} filled in; `root` is the
// gui/resources folder. False with a message on an unknown key or a
// missing drawing.
bool FillSource(const ResourceEntry& entry, const QString& root, QString* text, QString* error);
