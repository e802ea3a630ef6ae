// The build's art renderer: makes every resource of the resource list
// from its source (SVG drawings rendered to PNG at the listed size, style
// sheets filled in with the skin's values and given CR LF line ends) and
// writes the .qrc that compiles them into the program.
//   calvorix_art <gui/resources folder> <output folder>
#include <png.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>

#include "gui/resources/tools/ResourceList.h"

namespace {

bool Fail(const QString& message) {
  std::fprintf(stderr, "calvorix_art: %s\n", qPrintable(message));
  return false;
}

// Writes only when the bytes differ, so that an unchanged picture keeps its
// time and what depends on it is not made again.
bool WriteIfChanged(const QString& file, const QByteArray& bytes) {
  QFile old(file);
  if (old.open(QIODevice::ReadOnly) && old.readAll() == bytes) return true;
  old.close();
  QDir().mkpath(QFileInfo(file).path());
  QSaveFile out(file);
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
    return Fail(file + ": cannot be written");
  return true;
}

bool IsOpaque(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(line[x]) != 255) return false;
  }
  return true;
}

void AppendPngBytes(png_structp png, png_bytep data, png_size_t size) {
  static_cast<QByteArray*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// PNG with every row unfiltered. The program decodes its pictures at start,
// and undoing the encoder's usual per-row filters (Paeth above all) made up
// most of that decoding; these drawings' flat areas compress as well or
// better without them. An opaque picture is stored as RGB, any other as
// RGBA with straight alpha, as a PNG holds them.
bool EncodePng(const QImage& image, QByteArray* out) {
  const bool opaque = image.format() == QImage::Format_RGB32;
  const QImage rows = image.convertToFormat(opaque ? QImage::Format_RGB888 : QImage::Format_RGBA8888);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // libpng reports its failures by a long jump: nothing below owns a
  // resource that the jump would leak.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, AppendPngBytes, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(rows.width()), static_cast<png_uint_32>(rows.height()), 8,
               opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  for (int y = 0; y < rows.height(); ++y) png_write_row(png, rows.constScanLine(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool Render(const ResourceEntry& entry, const QString& text, const QString& file) {
  QSvgRenderer renderer(text.toUtf8());
  if (!renderer.isValid()) return Fail(entry.path + ": " + entry.source + " is no valid SVG once filled in");
  QImage image(entry.size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(entry.size)));
  }
  // A picture without any see-through pixel is stored without its alpha
  // channel: the program then decodes fewer bytes and uses it as the
  // screen's own format instead of converting it once more.
  if (IsOpaque(image)) image = image.convertToFormat(QImage::Format_RGB32);
  QByteArray png;
  if (!EncodePng(image, &png)) return Fail(entry.path + ": cannot be encoded as PNG");
  return WriteIfChanged(file, png);
}

bool WriteStyleSheet(const QString& text, const QString& file) {
  QString crlf = text;
  crlf.replace(u"\r\n"_qs, u"\n"_qs).replace(u'\n', u"\r\n"_qs);
  return WriteIfChanged(file, crlf.toLatin1());
}

}  // namespace

int main(int argc, char** argv) {
  // Rendering needs fonts and a paint engine, no screen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // A program other than the main one names its own list (below the
  // folder, from the same drawings) and the .qrc to write.
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: calvorix_art <gui/resources folder> <output folder> [<list> <qrc name>]\n");
    return 2;
  }
  const QString root = QString::fromLocal8Bit(argv[1]);
  const QString out = QString::fromLocal8Bit(argv[2]);
  const QString list_name = argc == 5 ? QString::fromLocal8Bit(argv[3]) : u"ResourceList.txt"_qs;
  const QString qrc_name = argc == 5 ? QString::fromLocal8Bit(argv[4]) : u"calvorix.qrc"_qs;
  CResourceList list;
  QString error;
  if (!list.Load(root + "/" + list_name, root + "/art/Skins.txt", &error)) return Fail(error), 1;

  QString qrc;
  QTextStream qrc_text(&qrc);
  qrc_text << "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
  for (const ResourceEntry& entry : list.Entries()) {
    QString text;
    if (!FillSource(entry, root, &text, &error)) return Fail(error), 1;
    const QString file = out + "/" + entry.path;
    const bool made = entry.size.isValid() ? Render(entry, text, file) : WriteStyleSheet(text, file);
    if (!made) return 1;
    qrc_text << "  <file alias=\"" << entry.path << "\">" << entry.path << "</file>\n";
  }
  qrc_text << "</qresource>\n</RCC>\n";
  // Always rewritten: the resource compiler runs after every rendering.
  QFile qrc_file(out + "/" + qrc_name);
  if (!qrc_file.open(QIODevice::WriteOnly | QIODevice::Truncate) || qrc_file.write(qrc.toUtf8()) < 0)
    return Fail(out + "/" + qrc_name + ": cannot be written"), 1;
  return 0;
}
