// The engine settings against the prefix registry: defaults, load rules,
// the save with its default masks read back through the prefix tool's .reg
// export, and the restricted-system rule for the layout mode.
#include <gtest/gtest.h>

#include "engine/server/EngineSettings.h"
#include "engine/server/tests/EngineTestSupport.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/uniquehandle.h"

namespace {

// Checks how the settings object moves values between its members, the product key and Windows'
// own layout key. The fixture's base gives each test a fresh prefix with an empty product key.
// Tests then store raw registry values and load them, or set members and save, and compare getters
// with an export made by a separate tool. The rules differ by direction: loading normalises or
// rejects some values, setters mostly store what they get, and the Windows version changes the
// layout and shadow copy answers.
class EngineSettingsTest : public EngineTest {};

LSTATUS SetProductDword(const char16_t* name, DWORD value) {
  return win::registry::SetDword(HKEY_LOCAL_MACHINE, kProductKey, name, value);
}

TEST_F(EngineSettingsTest, DefaultsSaveAsTwentyValuesWithTheDefaultMasks) {
  CEngineSettings settings;
  ASSERT_EQ(settings.LoadSettings(), S_OK) << "an empty product key loads";
  EXPECT_EQ(settings.GetKvManageLayoutIni(), 3u);
  EXPECT_EQ(settings.GetProcessPriority(), 32u);
  // Held in bytes but stored in megabytes: 75 * 1048576 = 78643200, which is why the export below
  // shows 0x4b.
  EXPECT_EQ(settings.GetVSSThreshold(), 78643200u);
  EXPECT_EQ(settings.GetFileGroupMask(1), u".bmp;.jpg;.gif;.tif;.jpeg;.png");
  EXPECT_EQ(settings.GetFileGroupMask(1).size(), 30u);
  // Valid group indexes run from 0 to 5. Reading index 6 gives an empty text, and writing index -1
  // below is ignored.
  EXPECT_EQ(settings.GetFileGroupName(6), u"");
  settings.SetFileGroupMask(-1, u"ignored");
  EXPECT_EQ(settings.GetFileGroupMask(5), u".tmp");

  // The layout key must exist before the save, which is then expected to write EnableAutoLayout
  // into it.
  ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kOptimalLayoutKey), 0);  // Windows has it
  ASSERT_EQ(settings.SaveSettings(), S_OK);
  const std::string exported = ExportMachineKey("Software\\Ostrel\\Calvorix\\2.0");
  for (const char* line : {
           "\"EnableDebug\"=dword:00000000",
           "\"KvManageLayoutIni\"=dword:00000003",
           "\"ProcessPriority\"=dword:00000020",
           "\"IoThrottling\"=dword:00000001",
           "\"FileGroupName0\"=\"Text\"",
           "\"FileGroupMask0\"=\".txt;.doc;.docx;.rtf;.pdf;.htm;.html;.wpd;.wri\"",
           "\"FileGroupName1\"=\"Graphic\"",
           "\"FileGroupMask1\"=\".bmp;.jpg;.gif;.tif;.jpeg;.png\"",
           "\"FileGroupName2\"=\"Program\"",
           "\"FileGroupMask2\"=\".exe;.dll;.ocx;.sys;.vbs;.js;.wsf;.wsc;.com\"",
           "\"FileGroupName3\"=\"Video\"",
           "\"FileGroupMask3\"=\".avi;.mpg;.mov;.mp4;.mpeg;.wmv;.flv;.swf\"",
           "\"FileGroupName4\"=\"Music\"",
           "\"FileGroupMask4\"=\".mp3;.wav;.midi;.aac;.ogg;.wma\"",
           "\"FileGroupName5\"=\"Temporary\"",
           "\"FileGroupMask5\"=\".tmp\"",
           "\"AllowExternalHardDrives\"=dword:00000001",
           "\"AllowFlashDrives\"=dword:00000001",
           "\"VSSMode\"=dword:00000001",
           "\"VSSThreshold\"=dword:0000004b",
       }) {
    // Each line is searched for separately, so the order of values in the export does not matter.
    // The whole export is printed when one is missing.
    EXPECT_NE(exported.find(line), std::string::npos) << line << "\n" << exported;
  }
  // A workstation newer than Windows 2000 switches Windows' own layout off
  // unless the engine leaves the layout to the system.
  EXPECT_NE(ExportMachineKey("Software\\Microsoft\\Windows\\CurrentVersion\\OptimalLayout")
                .find("\"EnableAutoLayout\"=dword:00000000"),
            std::string::npos);
}

TEST_F(EngineSettingsTest, LoadReadsValuesByTheirRules) {
  ASSERT_EQ(SetProductDword(u"EnableDebug", 7), 0);
  // The largest DWORD shows that the conversion to bytes needs 64 bits: 4294967295 * 1048576 is
  // about 4.5e15. Saving must divide back to exactly ffffffff.
  ASSERT_EQ(SetProductDword(u"VSSThreshold", 4294967295u), 0);
  ASSERT_EQ(SetProductDword(u"KvManageLayoutIni", 9), 0);
  // A DWORD of the wrong type counts as absent.
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kProductKey, u"ProcessPriority", u"16384"), 0);
  CEngineSettings settings;
  ASSERT_EQ(settings.LoadSettings(), S_OK);
  // Loading turns any non-zero flag into 1, so the stored 7 reads as 1.
  EXPECT_EQ(settings.GetEnableDebug(), 1u);
  EXPECT_EQ(settings.GetVSSThreshold(), 4294967295ull * 1048576ull);
  EXPECT_EQ(settings.GetKvManageLayoutIni(), 9u) << "taken as stored";
  EXPECT_EQ(settings.GetProcessPriority(), 32u);

  // The setter skips that normalisation, so 7 is held and saved as 7. Loading it again would give
  // 1 by the rule above.
  settings.SetEnableDebug(7);
  EXPECT_EQ(settings.GetEnableDebug(), 7u) << "setters store what they are given";
  ASSERT_EQ(settings.SaveSettings(), S_OK);
  const std::string exported = ExportMachineKey("Software\\Ostrel\\Calvorix\\2.0");
  EXPECT_NE(exported.find("\"EnableDebug\"=dword:00000007"), std::string::npos);
  EXPECT_NE(exported.find("\"VSSThreshold\"=dword:ffffffff"), std::string::npos);
}

TEST_F(EngineSettingsTest, FileGroupsLoadAllOrNothing) {
  // The writer saves without loading first, so the defaults it writes come from construction, with
  // the name of group 0 replaced.
  CEngineSettings writer;
  writer.SetFileGroupName(0, u"Docs");
  ASSERT_EQ(writer.SaveSettings(), S_OK);
  ASSERT_EQ(win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kProductKey, u"FileGroupMask3"), 0);
  CEngineSettings reader;
  ASSERT_EQ(reader.LoadSettings(), S_OK);
  // Docs is still in the registry, yet the reader answers its built-in Text because the mask of
  // group 3 is gone.
  EXPECT_EQ(reader.GetFileGroupName(0), u"Text") << "one of twelve missing: every group keeps its own";

  // With the twelfth value back the whole set loads, including the earlier name. REG_EXPAND_SZ is
  // accepted as a string type here.
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kProductKey, u"FileGroupMask3", u".mkv", REG_EXPAND_SZ), 0);
  ASSERT_EQ(reader.LoadSettings(), S_OK);
  EXPECT_EQ(reader.GetFileGroupName(0), u"Docs");
  EXPECT_EQ(reader.GetFileGroupMask(3), u".mkv");
}

TEST_F(EngineSettingsTest, MissingProductKeyFailsLoadAndSave) {
  ASSERT_EQ(win::registry::DeleteTree(HKEY_LOCAL_MACHINE, kProductKey), 0);
  CEngineSettings settings;
  // 0 differs from the default of 1, so a failed load that reset the members to their defaults
  // would be noticed.
  settings.SetIoThrottling(0);
  EXPECT_EQ(settings.LoadSettings(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(settings.GetIoThrottling(), 0u) << "a failed load changes nothing";
  EXPECT_EQ(settings.SaveSettings(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << "the key is not created";
}

TEST_F(EngineSettingsTest, RestrictedSystemsKeepOnlySystemFilesLayout) {
  struct Case {
    int major, minor, product;
    DWORD put, stored;
    DWORD vss_mode;  // answered for a stored mode of 0
  };
  for (const Case& c : {
           Case{6, 1, 3, 1, 3, 0},  // server: any non-zero mode becomes 3
           Case{6, 1, 3, 2, 3, 0}, Case{6, 1, 3, 0, 0, 0}, Case{5, 1, 1, 1, 1, 0},  // workstation 5.1: unchanged
           Case{5, 1, 1, 2, 2, 0},
           Case{5, 0, 1, 2, 3, 2},  // Windows 2000 counts as restricted and ignores shadow copies
       }) {
    // The version is set before the object is built, so construction and the setters both see the
    // system of the case.
    SetWindows(c.major, c.minor, c.product);
    CEngineSettings settings;
    // For example, on the 6.1 server a put of 1 reads back as 3 but a put of 0 stays 0, while the
    // 5.1 workstation keeps 1 and 2 as given.
    settings.SetKvManageLayoutIni(c.put);
    settings.SetVSSMode(0);
    EXPECT_EQ(settings.GetKvManageLayoutIni(), c.stored) << c.major << "." << c.minor << " type " << c.product;
    EXPECT_EQ(settings.GetVSSMode(), c.vss_mode);
  }
  // Windows 2000 leaves Windows' layout value alone.
  ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kOptimalLayoutKey), 0);
  // The last case above left the machine as Windows 2000, and the rest of this test relies on
  // that, so the case order matters. Removing the value first means that finding it afterwards
  // could only come from the save; the result is ignored because the value may not be there.
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kOptimalLayoutKey, u"EnableAutoLayout");
  CEngineSettings settings;
  ASSERT_EQ(settings.SaveSettings(), S_OK);
  DWORD value = 0;
  EXPECT_EQ(win::registry::GetDword(HKEY_LOCAL_MACHINE, kOptimalLayoutKey, u"EnableAutoLayout", &value),
            ERROR_FILE_NOT_FOUND);
}

}  // namespace
