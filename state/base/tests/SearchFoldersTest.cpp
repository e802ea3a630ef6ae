// The duplicate search's folders: long forms, letter case and nesting.
#include <gtest/gtest.h>

#include "state/base/SearchFolders.h"
#include "state/base/tests/SpaceTestMachine.h"
#include "win/text.h"

// Feeds a table of folder lists to NormalizeSearchFolders and compares content and order exactly.
// The folders are made first because short names and true letter case can be recovered only from
// folders that exist, while a missing folder is expected back as typed, less its trailing
// separator.
TEST(SearchFoldersTest, EachFolderIsWalkedOnce) {
  const std::u16string data = FreshFolder(u"Search Data");
  MakeFolders(data + u"\\Photos Archive\\2019");
  MakeFolders(data + u"\\Other");
  MakeFolders(u"C:\\Datab");
  // In the third case Other and Photos Archive are already listed when their parent arrives: the
  // parent takes the second place, where Other stood, and Photos Archive drops out.
  const struct {
    const char* what;
    std::list<std::u16string> given, expected;
  } cases[] = {
      {"case variants and trailing separators",
       {u"C:\\Search Data", u"c:\\search data\\", u"C:\\SEARCH DATA\\Other"},
       {u"C:\\Search Data"}},
      {"8.3 form of a folder below",
       {u"C:\\SEARCH~1\\PHOTOS~1\\2019", u"C:\\Search Data\\Other"},
       {u"C:\\Search Data\\Photos Archive\\2019", u"C:\\Search Data\\Other"}},
      {"a later parent takes the first child's place",
       {u"C:\\Datab", u"C:\\Search Data\\Other", u"C:\\Search Data\\Photos Archive", u"c:\\search data"},
       {u"C:\\Datab", u"C:\\Search Data"}},
      {"a name that merely begins alike is kept",
       {u"C:\\Search Data", u"C:\\Search Data 2"},
       {u"C:\\Search Data", u"C:\\Search Data 2"}},
      {"drive roots", {u"C:", u"c:\\Search Data", u"D:\\x"}, {u"C:\\", u"D:\\x"}},
      {"missing folders and empty entries", {u"", u"C:\\Nowhere\\", u"c:\\nowhere\\deeper"}, {u"C:\\Nowhere"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::list<std::u16string> got = NormalizeSearchFolders(c.given);
    std::string shown;
    // Joins the whole result into the trace, so a failure shows it in one readable line.
    for (const std::u16string& folder : got) shown += win::ToUtf8(folder) + "|";
    SCOPED_TRACE(shown);
    EXPECT_EQ(got, c.expected);
  }
}
