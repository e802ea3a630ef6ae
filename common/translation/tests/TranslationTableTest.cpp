// Tests of the translation table: the file format, lookups by (text,
// context), the placeholder check, the global entry points and loading a
// program's file from the prefix's C: drive.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/translation/FormatArg.h"
#include "common/translation/Translatable.h"
#include "common/translation/TranslationPlaceholders.h"
#include "common/translation/TranslationTable.h"
#include "tests/support/include/TestSupport.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/registry.h"

namespace {

// The bytes of a translation file: UTF-16LE, with a byte-order mark unless told.
std::vector<unsigned char> FileBytes(const std::u16string& text, bool mark = true) {
  std::vector<unsigned char> bytes;
  // Low byte first whatever the host's byte order: the euro sign U+20AC becomes AC 20, and the
  // mark becomes FF FE.
  auto put = [&](char16_t c) {
    bytes.push_back(static_cast<unsigned char>(c & 0xFF));
    bytes.push_back(static_cast<unsigned char>(c >> 8));
  };
  if (mark) put(0xFEFF);
  for (char16_t c : text) put(c);
  return bytes;
}

// Passes on the result of LoadFromBytes. The table is not cleared first, so a second call on the
// same table adds to or replaces the entries already there.
HRESULT Load(TranslationTable& table, const std::u16string& text, bool mark = true) {
  const std::vector<unsigned char> bytes = FileBytes(text, mark);
  return table.LoadFromBytes(bytes.data(), bytes.size());
}

// Ends in CR LF so that a test can append its first entry line directly.
const std::u16string kHeader = u"#KVHOME_TRANSLATION_FILE\r\n";

}  // namespace

TEST(TranslationFile, EntriesEscapesAndContexts) {
  TranslationTable table;
  // The compiler takes one level of escapes: "\t" between the fields is a real TAB in the file,
  // while "\\n" inside a field reaches the loader as a backslash and an n, which it must turn into
  // a line feed. The lines also vary their layout: blanks around a line, two TABs between fields,
  // and a line ended by LF alone.
  ASSERT_EQ(Load(table, kHeader + u"\"Analyzing drive...\"\t\"Laufwerk wird analysiert...\"\t\"Nq2Engine\"\r\n"
                                  u"\r\n\r\n"  // blank lines are no entries
                                  u"  \"Line one\\nline two\"\t\t\"Zeile eins\\nZeile zwei\"\t\"Nq2Engine\"  \r\n"
                                  u"\"C:\\\\Windows \\\"quoted\\\"\"\t\"C:\\\\Fenster\\tTAB\"\t\"Nq2Engine\"\n"
                                  u"\"Analyzing drive...\"\t\"Analyse (global)\"\t\"Global\"\r\n"),
            S_OK);
  // "Analyzing drive..." counts twice, because the key is the pair of source text and context.
  EXPECT_EQ(table.Size(), 4u);
  EXPECT_EQ(table.Lookup("Analyzing drive...", "Nq2Engine"), u"Laufwerk wird analysiert...");
  EXPECT_EQ(table.Lookup("Analyzing drive...", "Global"), u"Analyse (global)");
  EXPECT_EQ(table.Lookup("Analyzing drive...", "Calvorix"), u"Analyzing drive...") << "another context";
  EXPECT_EQ(table.Lookup("Line one\nline two", "Nq2Engine"), u"Zeile eins\nZeile zwei");
  // Keys are stored unescaped, so the lookup uses the text as a program holds it, with single
  // backslashes and bare quotes.
  EXPECT_EQ(table.Lookup("C:\\Windows \"quoted\"", "Nq2Engine"), u"C:\\Fenster\tTAB");

  // Case and blanks count.
  EXPECT_EQ(table.Lookup("analyzing drive...", "Nq2Engine"), u"analyzing drive...");
  // The answer keeps the trailing blank, because a miss gives back the text that was asked for and
  // not a similar key.
  EXPECT_EQ(table.Lookup("Analyzing drive... ", "Nq2Engine"), u"Analyzing drive... ");

  // A later line with the same key wins, also across files.
  ASSERT_EQ(Load(table, kHeader + u"\"Analyzing drive...\"\t\"Neu\"\t\"Nq2Engine\""), S_OK);
  EXPECT_EQ(table.Lookup("Analyzing drive...", "Nq2Engine"), u"Neu");
  // Still four: the new line replaced the value under an existing key. That line also had no line
  // break after it, so the last entry does not need one.
  EXPECT_EQ(table.Size(), 4u);
}

TEST(TranslationFile, HeaderForms) {
  struct Case {
    std::u16string text;
    bool mark;
    HRESULT expected;
  };
  const std::u16string entry = u"\"a\"\t\"b\"\t\"c\"";
  // The rows without a mark differ in the unit that stands in its place: '#' in the second row is
  // accepted, 'K' in the third is not. The fourth row shows that the header must match exactly, as
  // one trailing blank refuses it, although entry lines may have blanks around them. The last row
  // has a mark but no header line.
  for (const Case& c : {
           Case{kHeader + entry, true, S_OK},
           Case{kHeader + entry, false, S_OK},  // the '#' stands where the mark would be
           Case{u"KVHOME_TRANSLATION_FILE\r\n" + entry, false, E_FAIL},
           Case{u"#KVHOME_TRANSLATION_FILE ", true, E_FAIL},
           Case{u"\r\n\r\n#KVHOME_TRANSLATION_FILE", true, S_OK},  // leading breaks make no line
           Case{u"", true, E_FAIL},
       }) {
    TranslationTable table;
    EXPECT_EQ(Load(table, c.text, c.mark), c.expected) << std::string(c.text.begin(), c.text.end());
  }
  TranslationTable only_header;
  // A header without any entry or line break is a valid file, so success alone does not mean that
  // something was loaded.
  EXPECT_EQ(Load(only_header, u"#KVHOME_TRANSLATION_FILE"), S_OK);
  EXPECT_EQ(only_header.Size(), 0u);

  TranslationTable empty_file;
  // Size 0 means there is not even a mark to skip; this must give the wrong-header result and not
  // read past the end.
  EXPECT_EQ(empty_file.LoadFromBytes("", 0), E_FAIL);
}

TEST(TranslationFile, MalformedLineStopsTheLoadAndKeepsEarlierLines) {
  TranslationTable table;
  // The second line has only two fields. Entries go into the table as their lines are read, so the
  // failure does not take "one" out again.
  EXPECT_EQ(Load(table, kHeader + u"\"one\"\t\"eins\"\t\"X\"\r\n"
                                  u"\"two\"\t\"zwei\"\r\n"
                                  u"\"three\"\t\"drei\"\t\"X\"\r\n"),
            E_FAIL);
  EXPECT_EQ(table.Lookup("one", "X"), u"eins");
  EXPECT_EQ(table.Lookup("three", "X"), u"three") << "lines after the bad one are never read";

  TranslationTable blank_field;
  // Blanks between two TABs make a field without quotes, which is malformed. Two TABs in a row, as
  // in EntriesEscapesAndContexts, are just one separator.
  EXPECT_EQ(Load(blank_field, kHeader + u"\"one\"\t   \t\"X\"\r\n"), E_FAIL);
  TranslationTable four_fields;
  EXPECT_EQ(Load(four_fields, kHeader + u"\"a\"\t\"b\"\t\"c\"\t\"d\"\r\n"), E_FAIL);
}

TEST(TranslationFile, OddLengthAndEmbeddedNul) {
  std::vector<unsigned char> bytes = FileBytes(kHeader + u"\"a\"\t\"b\"\t\"c\"");
  // With this byte the size is odd, and the last byte is only half of a UTF-16 unit.
  bytes.push_back('x');  // a trailing odd byte is ignored
  TranslationTable table;
  ASSERT_EQ(table.LoadFromBytes(bytes.data(), bytes.size()), S_OK);
  EXPECT_EQ(table.Lookup("a", "c"), u"b");

  std::u16string text = kHeader + u"\"a\"\t\"b\"\t\"c\"\r\n";
  // Appended on its own because a NUL inside a literal would end the text there. The loader stops
  // at it, so the unquoted text behind it is not taken for a malformed line.
  text.push_back(u'\0');
  text += u"garbage that would fail the load";
  TranslationTable cut;
  ASSERT_EQ(Load(cut, text), S_OK);
  EXPECT_EQ(cut.Lookup("a", "c"), u"b");
}

TEST(TranslationFile, AnsiCodePage) {
  TranslationTable table;
  // The file holds UTF-16 but the keys are ANSI bytes, so the loader has to convert the source
  // text before a program's 8-bit text can find it.
  ASSERT_EQ(Load(table, kHeader + u"\"Caf\u00e9 \u20ac\"\t\"Kaffee\"\t\"Nq2Engine\""), S_OK);
  // Windows-1252: e acute is 0xE9, the euro sign 0x80.
  EXPECT_EQ(table.Lookup("Caf\xe9 \x80", "Nq2Engine"), u"Kaffee");
  EXPECT_EQ(table.Lookup("Th\xe9", "Nq2Engine"), u"Th\u00e9") << "untranslated texts are converted from the ANSI page";
}

TEST(TranslationPlaceholders, TranslationsMustKeepThePlaceholders) {
  struct Case {
    const char16_t* source;
    const char16_t* translation;
    bool accepted;
  };
  // Numbered placeholders may change their order, but none may be lost or added. Printf
  // conversions must keep their number, type and width, so "%7ld" does not match "%ld"; "%%" reads
  // no argument and may be added. In "100% fertig" printf sees "% f", a blank flag with an f
  // conversion, which would read an argument nobody passed. In the last rows "%1%" is one literal
  // percent sign, which leaves a live "%s" in "%1%%s", and the star in "%*%" reads an argument for
  // the width.
  for (const Case& c : {
           Case{u"Drive %1 has %2% files fragmented.", u"Laufwerk %1: %2% der Dateien fragmentiert.", true},
           Case{u"Loading regions %1-%2.", u"Bereiche %2 bis %1 (umgekehrt).", true},
           Case{u"Loading regions %1-%2.", u"Bereiche %1.", false},
           Case{u"Loading region %1.", u"Bereich %1 von %2.", false},
           Case{u"Loading region %1.", u"Bereich %s.", false},
           Case{u"Moving in %s", u"Verschiebe %s", true},
           Case{u"Moving in %s", u"%s wird verschoben (100%%)", true},
           Case{u"Moving in %s", u"Verschiebe %s nach %s", false},
           Case{u"Moving in %s", u"Verschiebe %n", false},
           Case{u"Moving in %s", u"Verschiebe %d", false},
           Case{u"Moving in %s", u"Verschiebe %1", false},
           Case{u"Pagefile Id = %d\n", u"Auslagerungsdatei = %d\n", true},
           Case{u"Failed (%d,%d).", u"Fehler (%d).", false},
           Case{u"Failed (pSector=0x%08x, size=%d).", u"Fehler (0x%08x, %d).", true},
           Case{u"Failed (%7ld).", u"Fehler (%ld).", false},
           Case{u"Analyzing drive...", u"Laufwerk wird analysiert...", true},
           Case{u"Analyzing drive...", u"Analyse 100% fertig", false},
           // A percent sign with a width before it is a literal "%" to the
           // formatter: what follows it is read as the formatter reads it.
           Case{u"Step %\nof %", u"%1%%s %", false},
           Case{u"Step %\nof %", u"Schritt %\nvon 100%1% %", true},
           Case{u"Step %\nof %", u"Schritt %*%\nvon %", false},
       }) {
    EXPECT_EQ(TranslationPlaceholdersMatch(c.source, c.translation), c.accepted)
        << std::string(c.translation, c.translation + std::char_traits<char16_t>::length(c.translation));
  }

  TranslationTable table;
  // The same check through the loader: the first line has three "%s" against one and is skipped,
  // yet the load returns S_OK and goes on to the next line, unlike with a malformed line.
  ASSERT_EQ(Load(table, kHeader + u"\"Moving in %s\"\t\"Verschiebe %s %s %s\"\t\"Global\"\r\n"
                                  u"\"Skipping %s\"\t\"%s wird \u00fcbersprungen\"\t\"Global\"\r\n"),
            S_OK);
  EXPECT_EQ(table.Lookup("Moving in %s", "Global"), u"Moving in %s") << "the source text is used instead";
  EXPECT_EQ(table.Lookup("Skipping %s", "Global"), u"%s wird \u00fcbersprungen");
}

// Gives each test its own C: drive and an empty process-wide table. The table and the environment
// variable outlive a test, so both are reset before and after it.
class TranslationFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before InitializeDrives, because the C: drive the tests write to belongs to this
    // prefix.
    m_prefix.emplace("translation");
    ::unsetenv("KVHOME_TRANSLATION_FILE");
    // When this fails, GoogleTest skips the test body but still runs TearDown.
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    GetTranslator().Clear();
  }
  void TearDown() override {
    GetTranslator().Clear();
    ::unsetenv("KVHOME_TRANSLATION_FILE");
    m_prefix.reset();
  }

  // Writes a file on the C: drive and answers its Windows path.
  std::u16string WriteFile(const std::u16string& windows_path, const std::vector<unsigned char>& bytes) {
    std::filesystem::path host;
    EXPECT_EQ(win::fs::HostPathOf(windows_path, &host), 0u);
    // The folders of a test path such as C:\lang need not exist yet in the new prefix.
    std::filesystem::create_directories(host.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
    // file is complete before a test loads it.
    std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return windows_path;
  }

  // Optional so that SetUp and TearDown decide when the prefix begins and ends.
  std::optional<TestPrefix> m_prefix;
};

TEST_F(TranslationFiles, ProgramFileBesideTheModule) {
  EXPECT_EQ(TranslationFilePathOf(u"C:\\Program Files\\Ostrel\\Calvorix\\Nq2Engine.exe"),
            u"C:\\Program Files\\Ostrel\\Calvorix\\Nq2Engine.translation");
  // A name without an extension gets one appended, and a file directly in the drive's root keeps
  // its path.
  EXPECT_EQ(TranslationFilePathOf(u"D:\\Nq2Engine"), u"D:\\Nq2Engine.translation");

  const std::u16string path = WriteFile(
      u"C:\\Program Files\\Ostrel\\Calvorix\\Nq2Engine.translation",
      FileBytes(kHeader + u"\"Analyzing drive...\"\t\"Analyse du lecteur...\"\t\"Nq2Engine\"\r\n"
                          u"\"Statistics for Drive %1:\"\t\"Statistiques du lecteur %1 :\"\t\"Nq2Engine\"\r\n"));
  ASSERT_EQ(LoadTranslationFile(GetTranslator(), path), S_OK);

  // Both objects read the same process-wide table; only the context they were made with decides
  // which entries they see.
  const CTranslatable engine("Nq2Engine");
  const CTranslatable other("Calvorix");
  EXPECT_EQ(engine.Translate("Analyzing drive..."), u"Analyse du lecteur...");
  EXPECT_EQ(engine.Translate("Analyzing drive...", "progress line while the drive is read"), u"Analyse du lecteur...")
      << "the comment takes no part in the lookup";
  EXPECT_EQ(other.Translate("Analyzing drive..."), u"Analyzing drive...");
  // The lookup comes first and the argument second: the key holds the literal "%1", so a text that
  // is already filled in would not be found.
  EXPECT_EQ(FormatArg(engine.Translate("Statistics for Drive %1:"), u"C").Text(), u"Statistiques du lecteur C :");
}

TEST_F(TranslationFiles, EnvironmentVariableAndUserLanguage) {
  const std::u16string path =
      WriteFile(u"C:\\lang\\de.translation", FileBytes(kHeader + u"\"Done\"\t\"Fertig\"\t\"Nq2Engine\""));
  // With the variable set, the path no longer depends on the name of the test program.
  ASSERT_TRUE(SetEnvironmentVariableW(u"KVHOME_TRANSLATION_FILE", path.c_str()));
  EXPECT_EQ(ProgramTranslationFilePath(), path);

  const CTranslatable engine("Nq2Engine");
  // English users (any sub-language) keep the source texts; a fresh machine
  // is set up for US English.
  EXPECT_EQ(LoadProgramTranslation(), S_FALSE);
  // 0x0809 is British English: its low six bits are 9, so the file is not loaded although it
  // exists and the variable names it.
  EXPECT_EQ(LoadProgramTranslationFor(0x0809), S_FALSE);
  EXPECT_EQ(engine.Translate("Done"), u"Done");

  // The user's language comes from the machine's registry.
  ASSERT_EQ(win::registry::SetString(HKEY_CURRENT_USER, u"Control Panel\\International", u"Locale", u"00000407"),
            ERROR_SUCCESS);
  // The registry text is read as hexadecimal: the low six bits of 0x0407 are 7, not 9, so this
  // time the file is loaded.
  EXPECT_EQ(LoadProgramTranslation(), S_OK);  // German
  EXPECT_EQ(engine.Translate("Done"), u"Fertig");
}

TEST_F(TranslationFiles, MissingFileLeavesSourceTexts) {
  EXPECT_EQ(LoadTranslationFile(GetTranslator(), u"C:\\nowhere\\Nq2Engine.translation"), E_FAIL);
  ASSERT_TRUE(SetEnvironmentVariableW(u"KVHOME_TRANSLATION_FILE", u"C:\\missing.translation"));
  // The low six bits of 0x040C are 12, so the language check lets the load go ahead and E_FAIL
  // comes from the missing file.
  EXPECT_EQ(LoadProgramTranslationFor(0x040C), E_FAIL);  // French
  EXPECT_EQ(CTranslatable("Nq2Engine").Translate("Analyzing drive..."), u"Analyzing drive...");
  EXPECT_EQ(GetTranslator().Size(), 0u);
}

TEST_F(TranslationFiles, GlobalTextEntryPoints) {
  const std::u16string path =
      WriteFile(u"C:\\g.translation", FileBytes(kHeader + u"\"Skipping %s\"\t\"Saute %s\"\t\"Global\""));
  ASSERT_EQ(LoadTranslationFile(GetTranslator(), path), S_OK);

  WCHAR buffer[16];
  // A known filler makes any write by the refused call below visible.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(TranslateGlobalTextA("Skipping %s", buffer, 8), ERROR_INSUFFICIENT_BUFFER);  // "Saute %s" is 8 units
  EXPECT_EQ(buffer[0], u'#') << "the buffer is left as it was";
  // Nine is the exact fit, eight units and the NUL: the size counts units, not bytes.
  EXPECT_EQ(TranslateGlobalTextA("Skipping %s", buffer, 9), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"Saute %s");

  EXPECT_EQ(TranslateGlobalText(u"Skipping %s", buffer, 16), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"Saute %s");
  // A text without an entry is no error: the source text itself is copied, here 12 units and the
  // NUL.
  EXPECT_EQ(TranslateGlobalText(u"Moving in %s", buffer, 16), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"Moving in %s");
}

TEST(TranslationTable, LookupsWhileLoadingSeeWholeEntries) {
  // Readers on several threads while one thread loads the same file again
  // and again: every answer is the source text or its whole translation.
  std::u16string file = kHeader;
  for (int i = 0; i < 200; ++i) {
    // Three zeros and three digits, so 57 gives "000057". All 200 numbers differ, which gives 200
    // keys.
    const std::u16string n(std::u16string(u"000") + char16_t(u'0' + i / 100) + char16_t(u'0' + i / 10 % 10) +
                           char16_t(u'0' + i % 10));
    file += u"\"source " + n + u"\"\t\"translation " + n + u"\"\t\"Nq2Engine\"\r\n";
  }
  const std::vector<unsigned char> bytes = FileBytes(file);
  TranslationTable table;
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    // The reader's number is copied because the loop goes on changing it, while the table is
    // shared by reference and must outlive the threads.
    readers.emplace_back([&table, r] {
      for (int round = 0; round < 2000; ++round) {
        // 7 and 200 have no common factor, so each reader meets every key once in 200 rounds, ten
        // times in all. Adding r keeps the readers on different keys in the same round.
        const int i = (round * 7 + r) % 200;
        std::string n = "000" + std::to_string(i / 100) + std::to_string(i / 10 % 10) + std::to_string(i % 10);
        const std::string source_text = "source " + n;
        const std::string translation_text = "translation " + n;
        const std::u16string answer = table.Lookup(source_text, "Nq2Engine");
        // Widening character by character is enough here because the texts are plain ASCII.
        const std::u16string source(source_text.begin(), source_text.end());
        const std::u16string translation(translation_text.begin(), translation_text.end());
        // A failed ASSERT returns only from this lambda: it ends the one reader and marks the test
        // as failed.
        ASSERT_TRUE(answer == source || answer == translation);
      }
    });
  }
  for (int load = 0; load < 50; ++load) ASSERT_EQ(table.LoadFromBytes(bytes.data(), bytes.size()), S_OK);
  for (std::thread& reader : readers) reader.join();
  // Fifty loads of the same keys replace values and add no entries.
  EXPECT_EQ(table.Size(), 200u);
}
