// The dialog template writer against the resource compiler: the bytes of
// both dialogs equal the DIALOG resources compiled from UpdateDialogs.rc.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "autoupdate/server/DialogTemplate.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Le32(const Bytes& data, std::size_t at) {
  return data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<std::uint32_t>(data[at + 3]) << 24;
}
std::uint16_t Le16(const Bytes& data, std::size_t at) {
  return static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
}

// The DIALOG resources (type 5) of a .res file by their numeric names.
std::map<int, Bytes> DialogResources(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::map<int, Bytes> dialogs;
  std::size_t at = 0;
  while (at + 8 <= data.size()) {
    const std::uint32_t data_size = Le32(data, at);
    const std::uint32_t header_size = Le32(data, at + 4);
    if (header_size < 16 || at + header_size + data_size > data.size()) break;
    // Type and name, each 0xFFFF and a number here.
    const bool numbered = Le16(data, at + 8) == 0xFFFF && Le16(data, at + 12) == 0xFFFF;
    if (numbered && Le16(data, at + 10) == 5)
      dialogs[Le16(data, at + 14)] =
          Bytes(data.begin() + at + header_size, data.begin() + at + header_size + data_size);
    at += header_size + data_size;
    at = (at + 3) & ~std::size_t{3};
  }
  return dialogs;
}

TEST(DialogTemplateTest, BothDialogsEqualTheCompiledResources) {
  const auto compiled = DialogResources(UPDATE_DIALOGS_RES);
  ASSERT_EQ(compiled.size(), 2u);
  const CTranslatable texts("Nq2AutoUpd");
  Bytes block(kDialogTemplateBytes);
  std::size_t used = 0;
  ASSERT_TRUE(WriteProgressDialogTemplate(texts, block.data(), block.size(), &used));
  // The resource compiler writes a class name in capitals; Windows looks
  // class names up without regard to case.
  Bytes progress(block.begin(), block.begin() + used);
  const std::string name = "msctls_progress32";
  for (std::size_t at = 0; at + 2 * name.size() <= progress.size(); ++at) {
    bool found = true;
    for (std::size_t i = 0; i < name.size() && found; ++i)
      found = progress[at + 2 * i] == static_cast<std::uint8_t>(name[i]) && progress[at + 2 * i + 1] == 0;
    if (!found) continue;
    for (std::size_t i = 0; i < name.size(); ++i)
      progress[at + 2 * i] = static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(name[i])));
    break;
  }
  EXPECT_EQ(progress, compiled.at(1));
  EXPECT_EQ(Le16(block, 8), 6);  // items

  Bytes offer(kDialogTemplateBytes);
  ASSERT_TRUE(WriteOfferDialogTemplate(texts, u"MS Shell Dlg", offer.data(), offer.size(), &used));
  EXPECT_EQ(Bytes(offer.begin(), offer.begin() + used), compiled.at(2));
  EXPECT_EQ(Le16(offer, 8), 4);
}

TEST(DialogTemplateTest, NeverWritesPastTheBlock) {
  const CTranslatable texts("Nq2AutoUpd");
  std::size_t full = 0;
  Bytes block(kDialogTemplateBytes);
  ASSERT_TRUE(WriteProgressDialogTemplate(texts, block.data(), block.size(), &full));
  // Every shorter block is refused, and nothing lands beyond it.
  for (std::size_t size = 0; size < full; size += 7) {
    Bytes small(size + 16, 0xAB);
    EXPECT_FALSE(WriteProgressDialogTemplate(texts, small.data(), size, nullptr)) << size;
    for (std::size_t i = size; i < small.size(); ++i) ASSERT_EQ(small[i], 0xAB) << size;
  }
  // A face name as long as the block allows no more.
  const std::u16string face(kDialogTemplateBytes, u'x');
  EXPECT_FALSE(WriteOfferDialogTemplate(texts, face, block.data(), block.size(), nullptr));
}

}  // namespace
