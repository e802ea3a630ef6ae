// Paints the machine's shell icons and writes them as .ico files, for the
// resource compiler to put into the machine's shell32.dll (shell32.rc).
// The drawings are this project's own: a few filled and outlined polygons
// in a unit square, painted at each size with 4 x 4 samples per pixel.
//
//   IconPainter <folder>           document, program, drive, folder and
//                                  open-folder icons, 16 and 32 pixels
//   IconPainter --sample <file>    a test icon with images of 4, 8 and 24
//                                  bits per pixel and known pixels
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Colour {
  float r, g, b, a;
};
struct Point {
  float x, y;
};
using Polygon = std::vector<Point>;

// A square of straight RGBA pixels, top row first.
class Canvas {
 public:
  explicit Canvas(int size) : size_(size), pixels_(static_cast<size_t>(size) * size, Colour{0, 0, 0, 0}) {}
  int Size() const { return size_; }
  const Colour& At(int x, int y) const { return pixels_[static_cast<size_t>(y) * size_ + x]; }

  void Fill(const Polygon& shape, Colour colour) {
    Paint(colour, [&](float x, float y) { return Inside(shape, x, y); });
  }
  // The polygon's edges, `width` in units of the unit square.
  void Stroke(const Polygon& shape, float width, Colour colour) {
    Paint(colour, [&](float x, float y) {
      for (size_t i = 0; i < shape.size(); ++i)
        if (Distance(shape[i], shape[(i + 1) % shape.size()], x, y) <= width / 2) return true;
      return false;
    });
  }

 private:
  template <typename Covers>
  void Paint(Colour colour, Covers covers) {
    constexpr int kSamples = 4;
    for (int y = 0; y < size_; ++y)
      for (int x = 0; x < size_; ++x) {
        int hits = 0;
        for (int sy = 0; sy < kSamples; ++sy)
          for (int sx = 0; sx < kSamples; ++sx)
            hits += covers((x + (sx + 0.5f) / kSamples) / size_, (y + (sy + 0.5f) / kSamples) / size_);
        if (hits == 0) continue;
        const float a = colour.a * hits / (kSamples * kSamples);
        Colour& under = pixels_[static_cast<size_t>(y) * size_ + x];
        const float out_a = a + under.a * (1 - a);
        auto mix = [&](float top, float bottom) { return (top * a + bottom * under.a * (1 - a)) / out_a; };
        under = Colour{mix(colour.r, under.r), mix(colour.g, under.g), mix(colour.b, under.b), out_a};
      }
  }
  static bool Inside(const Polygon& shape, float x, float y) {
    bool inside = false;
    for (size_t i = 0, j = shape.size() - 1; i < shape.size(); j = i++)
      if ((shape[i].y > y) != (shape[j].y > y) &&
          x < (shape[j].x - shape[i].x) * (y - shape[i].y) / (shape[j].y - shape[i].y) + shape[i].x)
        inside = !inside;
    return inside;
  }
  static float Distance(Point a, Point b, float x, float y) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float length = dx * dx + dy * dy;
    float t = length > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / length : 0;
    t = std::clamp(t, 0.0f, 1.0f);
    return std::hypot(a.x + t * dx - x, a.y + t * dy - y);
  }

  int size_;
  std::vector<Colour> pixels_;
};

Polygon Rect(float left, float top, float right, float bottom) {
  return {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
}

constexpr Colour kInk{0.25f, 0.27f, 0.32f, 1};
constexpr Colour kPaper{0.98f, 0.98f, 0.96f, 1};
constexpr Colour kLines{0.55f, 0.62f, 0.72f, 1};
constexpr Colour kFolderBack{0.85f, 0.62f, 0.22f, 1};
constexpr Colour kFolderFront{0.97f, 0.78f, 0.36f, 1};
constexpr Colour kFolderEdge{0.55f, 0.38f, 0.10f, 1};

float Line(int size) { return 1.0f / size; }  // one pixel, in units

void Document(Canvas& c) {
  const Polygon page = {{0.2f, 0.06f}, {0.62f, 0.06f}, {0.82f, 0.26f}, {0.82f, 0.94f}, {0.2f, 0.94f}};
  c.Fill(page, kPaper);
  c.Fill({{0.62f, 0.06f}, {0.82f, 0.26f}, {0.62f, 0.26f}}, Colour{0.82f, 0.84f, 0.86f, 1});
  c.Stroke(page, Line(c.Size()), kInk);
  for (float y : {0.42f, 0.56f, 0.70f}) c.Fill(Rect(0.32f, y, 0.70f, y + 0.06f), kLines);
}

void Program(Canvas& c) {
  const Polygon frame = Rect(0.06f, 0.14f, 0.94f, 0.86f);
  c.Fill(frame, Colour{0.93f, 0.95f, 0.98f, 1});
  c.Fill(Rect(0.06f, 0.14f, 0.94f, 0.32f), Colour{0.18f, 0.38f, 0.66f, 1});
  c.Stroke(frame, Line(c.Size()), kInk);
}

void Drive(Canvas& c) {
  const Polygon box = Rect(0.08f, 0.34f, 0.92f, 0.72f);
  c.Fill(box, Colour{0.72f, 0.74f, 0.76f, 1});
  c.Stroke(box, Line(c.Size()), kInk);
  c.Fill(Rect(0.70f, 0.48f, 0.82f, 0.58f), Colour{0.20f, 0.75f, 0.30f, 1});
}

const Polygon kFolderBackShape = {{0.06f, 0.18f}, {0.38f, 0.18f}, {0.46f, 0.28f},
                                  {0.94f, 0.28f}, {0.94f, 0.86f}, {0.06f, 0.86f}};

void Folder(Canvas& c) {
  c.Fill(kFolderBackShape, kFolderBack);
  c.Stroke(kFolderBackShape, Line(c.Size()), kFolderEdge);
  const Polygon front = Rect(0.06f, 0.36f, 0.94f, 0.86f);
  c.Fill(front, kFolderFront);
  c.Stroke(front, Line(c.Size()), kFolderEdge);
}

void OpenFolder(Canvas& c) {
  c.Fill(kFolderBackShape, kFolderBack);
  c.Stroke(kFolderBackShape, Line(c.Size()), kFolderEdge);
  c.Fill(Rect(0.16f, 0.22f, 0.84f, 0.70f), kPaper);
  const Polygon front = {{0.20f, 0.46f}, {1.0f, 0.46f}, {0.84f, 0.86f}, {0.04f, 0.86f}};
  c.Fill(front, kFolderFront);
  c.Stroke(front, Line(c.Size()), kFolderEdge);
}

// An icon image as the format stores it: bits per pixel, a colour table,
// the colour of each pixel (an index, or BGR for 24 and 32 bits with alpha
// in the top byte) and the mask, top row first.
struct Image {
  int size = 0;
  int bits = 32;
  std::vector<uint32_t> palette;  // 0x00RRGGBB
  std::vector<uint32_t> pixels;
  std::vector<bool> transparent;
};

Image FromCanvas(const Canvas& c) {
  Image image;
  image.size = c.Size();
  for (int y = 0; y < c.Size(); ++y)
    for (int x = 0; x < c.Size(); ++x) {
      const Colour& p = c.At(x, y);
      auto channel = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
      image.pixels.push_back(channel(p.a) << 24 | channel(p.r) << 16 | channel(p.g) << 8 | channel(p.b));
      image.transparent.push_back(p.a < 0.5f);
    }
  return image;
}

void Put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v));
  out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

// The image's BITMAPINFOHEADER, colour table, colour rows and mask rows.
std::string Encode(const Image& image) {
  const int n = image.size;
  std::string out;
  Put32(out, 40);
  Put32(out, n);
  Put32(out, 2 * n);  // colour and mask rows
  Put16(out, 1);
  Put16(out, static_cast<uint16_t>(image.bits));
  Put32(out, 0);  // BI_RGB
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, static_cast<uint32_t>(image.palette.size()));
  Put32(out, 0);
  for (uint32_t colour : image.palette) Put32(out, colour);
  const size_t colour_row = ((static_cast<size_t>(n) * image.bits + 31) / 32) * 4;
  const size_t mask_row = ((static_cast<size_t>(n) + 31) / 32) * 4;
  for (int y = n - 1; y >= 0; --y) {  // bottom-up
    std::string row(colour_row, '\0');
    for (int x = 0; x < n; ++x) {
      const uint32_t p = image.pixels[static_cast<size_t>(y) * n + x];
      if (image.bits >= 24) {
        for (int i = 0; i < image.bits / 8; ++i) row[x * (image.bits / 8) + i] = static_cast<char>(p >> (8 * i));
      } else {
        const int per_byte = 8 / image.bits;
        row[x / per_byte] = static_cast<char>(row[x / per_byte] | p << ((per_byte - 1 - x % per_byte) * image.bits));
      }
    }
    out += row;
  }
  for (int y = n - 1; y >= 0; --y) {
    std::string row(mask_row, '\0');
    for (int x = 0; x < n; ++x)
      if (image.transparent[static_cast<size_t>(y) * n + x])
        row[x / 8] = static_cast<char>(row[x / 8] | 0x80 >> (x % 8));
    out += row;
  }
  return out;
}

bool WriteIcon(const std::string& path, const std::vector<Image>& images) {
  std::string out;
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, static_cast<uint16_t>(images.size()));
  std::vector<std::string> encoded;
  for (const Image& image : images) encoded.push_back(Encode(image));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    out.push_back(static_cast<char>(images[i].size));
    out.push_back(static_cast<char>(images[i].size));
    out.push_back(static_cast<char>(images[i].bits <= 8 ? images[i].palette.size() % 256 : 0));
    out.push_back(0);
    Put16(out, 1);
    Put16(out, static_cast<uint16_t>(images[i].bits));
    Put32(out, static_cast<uint32_t>(encoded[i].size()));
    Put32(out, offset);
    offset += static_cast<uint32_t>(encoded[i].size());
  }
  for (const std::string& e : encoded) out += e;
  // A fresh file: a link left at the name is refused, never followed.
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && done == out.size();
}

// A palette image of two colours: colour `first` (its index and its
// 0x00RRGGBB value) where `first_at` holds, else `second`; transparent
// where `clear_at` holds.
struct Entry {
  uint32_t index;
  uint32_t colour;
};
template <typename At, typename Clear>
Image PaletteImage(int size, int bits, Entry first, Entry second, At first_at, Clear clear_at) {
  Image image;
  image.size = size;
  image.bits = bits;
  image.palette.assign(size_t{1} << bits, 0);
  image.palette[first.index] = first.colour;
  image.palette[second.index] = second.colour;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      image.pixels.push_back(first_at(x, y) ? first.index : second.index);
      image.transparent.push_back(clear_at(x, y));
    }
  return image;
}

// The test icon: 16 pixels at 4 bits (left half colour 1, right half 2,
// the top-left 4 x 4 transparent), 32 at 8 bits (top half colour 5, bottom
// half 6, the bottom-right 8 x 8 transparent), 48 at 24 bits (one colour).
std::vector<Image> SampleImages() {
  std::vector<Image> images;
  images.push_back(PaletteImage(
      16, 4, {1, 0xC04020}, {2, 0x2040C0}, [](int x, int) { return x < 8; },
      [](int x, int y) { return x < 4 && y < 4; }));
  images.push_back(PaletteImage(
      32, 8, {5, 0x30A010}, {6, 0x909090}, [](int, int y) { return y < 16; },
      [](int x, int y) { return x >= 24 && y >= 24; }));
  Image rgb;
  rgb.size = 48;
  rgb.bits = 24;
  rgb.pixels.assign(48 * 48, 0x332211);
  rgb.transparent.assign(48 * 48, false);
  images.push_back(rgb);
  return images;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--sample") return WriteIcon(argv[2], SampleImages()) ? 0 : 1;
  if (argc != 2) {
    std::fprintf(stderr, "usage: IconPainter <folder> | --sample <file>\n");
    return 2;
  }
  const std::string folder = argv[1];
  struct Drawing {
    const char* name;
    void (*paint)(Canvas&);
  };
  const Drawing drawings[] = {
      {"document", Document}, {"program", Program}, {"drive", Drive}, {"folder", Folder}, {"folder-open", OpenFolder}};
  for (const Drawing& drawing : drawings) {
    std::vector<Image> images;
    for (int size : {16, 32}) {
      Canvas canvas(size);
      drawing.paint(canvas);
      images.push_back(FromCanvas(canvas));
    }
    if (!WriteIcon(folder + "/" + drawing.name + ".ico", images)) {
      std::fprintf(stderr, "IconPainter: cannot write %s/%s.ico\n", folder.c_str(), drawing.name);
      return 1;
    }
  }
  return 0;
}
