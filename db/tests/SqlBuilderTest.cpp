// CSqlBuilder's texts and tag handling, and the form of row identities.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "kvdb/SqlBuilder.h"
#include "win/text.h"

using kvdb::CSqlBuilder;

namespace {

std::u16string Build(const std::u16string& sql_template, const std::u16string& value) {
  CSqlBuilder builder(sql_template);
  builder.SetParam(1, value);
  return builder.CreateSql();
}

// The description of the CDbError that CreateSql throws ("" if none).
std::u16string FailureOf(const CSqlBuilder& builder) {
  // An error is caught and returned as text, so one test can check several failures in a row on
  // the same builder. Each must also carry the same error number.
  try {
    builder.CreateSql();
  } catch (const kvdb::CDbError& error) {
    EXPECT_EQ(error.Error(), 0x80070057u);
    return error.Description();
  }
  return u"";
}

}  // namespace

TEST(SqlBuilder, QuotesTextValues) {
  struct Case {
    std::u16string value, expected;
  } cases[] = {
      {u"C:\\", u"'C:\\'"}, {u"O'Brien", u"'O''Brien'"},      {u"'x'", u"'''x'''"},         {u"'", u"''''"},
      {u"", u"''"},         {u"a\"b\\n;--", u"'a\"b\\n;--'"}, {u"Zoë 日本", u"'Zoë 日本'"},
  };
  // Only the single quote changes, by doubling: a lone ' becomes '''', the outer pair enclosing
  // the doubled one. Backslashes, semicolons and non-ASCII letters pass through.
  for (const Case& c : cases) EXPECT_EQ(Build(u"x = %1%;", c.value), u"x = " + c.expected + u";");
}

TEST(SqlBuilder, WritesNumbersInOneForm) {
  CSqlBuilder builder(u"%1% %2% %3% %4%");
  builder.SetParam(1, -42);
  // 4294967295 is 2^32 - 1, all bits set, hence -1; 2147483648 is 2^31, the sign bit alone, hence
  // the smallest int.
  builder.SetParam(2, 4294967295u);  // the bits as a signed number
  builder.SetParam(3, 2147483648u);
  builder.SetParam(4, 0);
  EXPECT_EQ(builder.CreateSql(), u"-42 -1 -2147483648 0");

  for (double value : {3600.0, 0.5, 0.1, 0.0, -0.0, 1e20, 1.5e-5, 123456789012345678.0, 39447.515625, 1e-300}) {
    char expected[64];
    // Eighteen significant digits are one more than a double needs to read back unchanged, which
    // is why 0.1 shows its rounding error.
    std::snprintf(expected, sizeof expected, "%.18g", value);
    CSqlBuilder doubles(u"v=%1%");
    doubles.SetParam(1, value);
    EXPECT_EQ(doubles.CreateSql(), u"v=" + win::FromUtf8(expected)) << expected;
  }
  // Fixed texts, so the form is also checked without snprintf on both sides.
  CSqlBuilder examples(u"%1%,%2%,%3%,%4%");
  examples.SetParam(1, 3600.0);
  examples.SetParam(2, 0.5);
  examples.SetParam(3, 0.1);
  examples.SetParam(4, 0.0);
  EXPECT_EQ(examples.CreateSql(), u"3600,0.5,0.100000000000000006,0");
}

TEST(SqlBuilder, TagOneNeverTouchesTagTen) {
  CSqlBuilder builder(u"VALUES(%1%,%2%,%3%,%4%,%5%,%6%,%7%,%8%,%9%,%10%)");
  // The closing percent sign is part of the tag; matching only "%1" would damage %10%.
  for (int tag = 1; tag <= 10; ++tag) builder.SetParam(tag, tag * 11);
  EXPECT_EQ(builder.CreateSql(), u"VALUES(11,22,33,44,55,66,77,88,99,110)");
}

TEST(SqlBuilder, ValuesAreInsertedAsTheyAre) {
  // A value that looks like a tag is data, not a place for another value.
  CSqlBuilder builder(u"UPDATE T SET a = %1%, b = %2%;");
  // Replacing tag by tag over the growing text would put 'x' inside this value.
  builder.SetParam(1, std::u16string(u"%2%"));
  builder.SetParam(2, std::u16string(u"x"));
  EXPECT_EQ(builder.CreateSql(), u"UPDATE T SET a = '%2%', b = 'x';");

  CSqlBuilder same_tag(u"a = %1%;");
  same_tag.SetParam(1, std::u16string(u"%1% and %1%"));
  EXPECT_EQ(same_tag.CreateSql(), u"a = '%1% and %1%';");
}

TEST(SqlBuilder, ReportsTagErrors) {
  CSqlBuilder builder(u"%1% %2%");
  builder.SetParam(1, 1);
  builder.SetParam(2, 2);
  // SetParam accepts a number the template lacks; the error comes from CreateSql.
  builder.SetParam(3, 3);
  EXPECT_EQ(FailureOf(builder), u"Tag %3% not found");

  // Start drops the values and keeps the template, so tag 1 is the first one missing.
  builder.Start();
  EXPECT_EQ(FailureOf(builder), u"Tag %1% not defined");
  builder.SetParam(1, 1);
  EXPECT_EQ(FailureOf(builder), u"Tag %2% not defined");
  builder.SetParam(2, 2);
  EXPECT_EQ(builder.CreateSql(), u"1 2");  // a failed CreateSql changed nothing

  CSqlBuilder twice(u"%1% = %1%");
  // One value fills one occurrence, so the second %1% counts as undefined.
  twice.SetParam(1, 5);
  EXPECT_EQ(FailureOf(twice), u"Tag %1% not defined");
}

TEST(SqlBuilder, CountsOnlyAnUnbrokenRunOfTags) {
  // %1%, %2% and %4%: the count is 2, so %4% may stay without a value.
  CSqlBuilder builder(u"%1% %2% %4%");
  builder.SetParam(1, 1);
  builder.SetParam(2, 2);
  EXPECT_EQ(builder.CreateSql(), u"1 2 %4%");

  // Without %1% the count is 0, and %2% stays as plain text.
  CSqlBuilder no_tags(u"SELECT 1 %2%;");
  EXPECT_EQ(no_tags.CreateSql(), u"SELECT 1 %2%;");

  CSqlBuilder replaced(u"%1%");
  replaced.SetParam(1, 1);
  replaced.SetParam(1, std::u16string(u"two"));  // a later value replaces the earlier
  EXPECT_EQ(replaced.CreateSql(), u"'two'");
}

TEST(NewIdentity, IsALowerCaseUuidText) {
  std::set<std::u16string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::u16string identity = kvdb::CreateNewIdentity();
    // Stops the test before the fixed positions below are looked at: 32 hex digits and 4 hyphens,
    // grouped 8-4-4-4-12.
    ASSERT_EQ(identity.size(), 36u);
    for (std::size_t pos = 0; pos < identity.size(); ++pos) {
      const char16_t c = identity[pos];
      if (pos == 8 || pos == 13 || pos == 18 || pos == 23)
        EXPECT_EQ(c, u'-');
      else
        EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')) << win::ToUtf8(identity);
    }
    // insert reports false for a text already in the set, so a repeated identity fails here.
    EXPECT_TRUE(seen.insert(identity).second);
  }
}
