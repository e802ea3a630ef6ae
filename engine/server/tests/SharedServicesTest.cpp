// Tests of the engine's shared services: StringSplit, the file-group list
// and the local computer name.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/notify/LocalComputerName.h"
#include "common/text/StringSplit.h"
#include "engine/server/FileGroupList.h"
#include "tests/support/include/TestSupport.h"
#include "win/registry.h"

TEST(StringSplit, CutsAtDelimitersWithoutEmptyPieces) {
  struct Case {
    std::u16string text;
    std::u16string delimiters;
    std::vector<std::u16string> pieces;
  };
  for (const Case& c : {
           Case{u"a||b|", u"|", {u"a", u"b"}}, Case{u"", u"|", {}}, Case{u"|||", u"|", {}},
           Case{u"C:\\a b.txt|D:\\c.dat", u"|", {u"C:\\a b.txt", u"D:\\c.dat"}},
           Case{u"x, y;z", u",; ", {u"x", u"y", u"z"}}, Case{u"whole", u"|", {u"whole"}},
           Case{std::u16string(u"a|b\0|c", 6), u"|", {u"a", u"b"}},  // the text ends at a NUL
       }) {
    std::vector<std::u16string> list = {u"left over"};
    StringSplit(c.text, list, c.delimiters);
    EXPECT_EQ(list, c.pieces) << std::string(c.text.begin(), c.text.end());
  }
}

namespace {

// Stands in for the engine configuration object's file-group properties.
class FakeConfig {
 public:
  std::vector<std::pair<std::u16string, std::u16string>> groups;
  HRESULT count_result = S_OK;
  LONG fail_mask_at = -1;

  HRESULT get_FileGroupCount(LONG* count) {
    *count = static_cast<LONG>(groups.size());
    return count_result;
  }
  HRESULT get_FileGroupName(LONG index, BSTR* name) {
    *name = SysAllocString(groups.at(static_cast<std::size_t>(index)).first.c_str());
    return S_OK;
  }
  HRESULT get_FileGroupMask(LONG index, BSTR* mask) {
    if (index == fail_mask_at) return E_OUTOFMEMORY;
    *mask = SysAllocString(groups.at(static_cast<std::size_t>(index)).second.c_str());
    return S_OK;
  }
};

}  // namespace

TEST(FileGroupList, LoadsGroupsInOrder) {
  FakeConfig config;
  config.groups = {{u"Documents", u"*.doc;*.txt"}, {u"Pictures", u"*.jpg"}, {u"Music", u"*.mp3"}};
  CFileGroupList list;
  list.Add(u"stale", u"*");
  ASSERT_EQ(list.LoadFrom(&config), S_OK);
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(list.Groups()[0].name, u"Documents");
  EXPECT_EQ(list.Groups()[0].mask, u"*.doc;*.txt");
  EXPECT_EQ(list.Groups()[2].name, u"Music");

  config.groups.clear();
  EXPECT_EQ(list.LoadFrom(&config), S_OK);
  EXPECT_EQ(list.Count(), 0u) << "no groups: an empty list";
}

TEST(FileGroupList, FirstFailureEndsTheLoad) {
  FakeConfig config;
  config.groups = {{u"A", u"*.a"}, {u"B", u"*.b"}, {u"C", u"*.c"}};
  config.fail_mask_at = 1;
  CFileGroupList list;
  EXPECT_EQ(list.LoadFrom(&config), E_OUTOFMEMORY);
  ASSERT_EQ(list.Count(), 1u) << "the groups read before the failure stay";
  EXPECT_EQ(list.Groups()[0].name, u"A");

  config.count_result = E_FAIL;
  EXPECT_EQ(list.LoadFrom(&config), E_FAIL);
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.LoadFrom(static_cast<FakeConfig*>(nullptr)), E_POINTER);
}

TEST(LocalComputerName, ComesFromTheMachine) {
  const TestPrefix prefix("engine-server");
  ASSERT_EQ(
      win::registry::SetString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                               u"ComputerName", u"WORKSTATION7"),
      ERROR_SUCCESS);
  std::u16string name = u"stale";
  GetLocalComputerName(name);
  EXPECT_EQ(name, u"WORKSTATION7");
}
