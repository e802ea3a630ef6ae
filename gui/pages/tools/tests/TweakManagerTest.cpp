// The tweak catalogue against a test machine's registry: every row's
// reading and writing rule over seeded values, read back as the registry
// stores them and through the prefix tool's .reg export; the listings and
// the administrator test.
#include <unistd.h>

#include <QTest>
#include <cstring>
#include <optional>
#include <vector>

#include "gui/pages/tools/TweakManager.h"
#include "gui/pages/tools/TweakRoutines.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/RegExport.h"
#include "tests/support/include/TestSupport.h"
#include "win/errors.h"
#include "win/registry.h"

namespace {

namespace reg = win::registry;

using tweaks::kDesktop;
using tweaks::kMouse;
using tweaks::kSound;
constexpr const char16_t* kAdvanced = tweaks::kExplorerAdvanced;
constexpr const char16_t* kZone = tweaks::kInternetZone;
constexpr char16_t kNtVersion[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
// The Flash control's own subkey, named by its class id below the compatibility key. Rows on it
// need HKEY_LOCAL_MACHINE, so their seeds and probes set `machine`.
const std::u16string kFlashKey = std::u16string(tweaks::kActiveXCompatibility) + u"\\" + tweaks::kFlashClsid;

// One seeded value: under HKCU unless `machine`.
struct Seed {
  std::u16string path;
  std::u16string name;
  // Kept apart from the bytes, so a seed can hold data that does not fit its type, such as a
  // REG_SZ with an odd byte count.
  DWORD type;
  std::vector<BYTE> bytes;
  // Last and defaulted, so the helpers that list only four members get a value under HKCU.
  bool machine = false;
};

// Stores the text as UTF-16 with its terminator, as a well-formed REG_SZ has it: "200" becomes (3
// + 1) * 2 = 8 bytes. Malformed strings have to come from Bytes() instead.
Seed TextSeed(const std::u16string& path, const std::u16string& name, const std::u16string& text) {
  std::vector<BYTE> bytes((text.size() + 1) * 2);
  std::memcpy(bytes.data(), text.c_str(), bytes.size());
  return {path, name, REG_SZ, bytes};
}
Seed Dword(const std::u16string& path, const std::u16string& name, DWORD value, bool machine = false) {
  std::vector<BYTE> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return {path, name, REG_DWORD, bytes, machine};
}
// Takes type and data exactly as given, with no terminator added and no size checked; the
// malformed and short cases depend on that.
Seed Bytes(const std::u16string& path, const std::u16string& name, DWORD type, std::vector<BYTE> bytes) {
  return {path, name, type, std::move(bytes)};
}
Seed Policy(const std::u16string& name, DWORD value) { return Dword(tweaks::kExplorerPolicies, name, value); }

// Every key the rows touch, removed so that each case starts from nothing
// but its seeds (the Policies key included).
void ClearTweakKeys() {
  for (const char16_t* path :
       {u"Control Panel\\Desktop", u"Control Panel\\Mouse", u"Control Panel\\Sound",
        u"Software\\Microsoft\\Internet Explorer", u"Software\\Microsoft\\Windows\\CurrentVersion\\Policies",
        u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced",
        u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"}) {
    reg::DeleteTree(HKEY_CURRENT_USER, path);
  }
  // CreateTweakKeys() does not put this key back, so the Flash rows start with neither the class
  // id's key nor its parent unless a seed or the case itself makes them.
  reg::DeleteTree(HKEY_LOCAL_MACHINE, tweaks::kActiveXCompatibility);
}

// Writes each seed's raw bytes under its own type and stops at the first failure. The Flash seeds
// count on SetBinary creating the missing key, because the reset before each case has removed it.
bool Plant(const std::vector<Seed>& seeds) {
  for (const Seed& seed : seeds) {
    if (reg::SetBinary(seed.machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, seed.path, seed.name, seed.bytes.data(),
                       seed.bytes.size(), seed.type) != ERROR_SUCCESS) {
      return false;
    }
  }
  return true;
}

// Every key a row needs, present and empty: the machine of a user who
// never touched these settings.
void CreateTweakKeys() {
  // A present but empty key is a different case from a missing one: a policy flag with no value
  // under an existing key reads as off, while without the key the read fails with error 2, which
  // listings() checks by deleting the key.
  for (const char16_t* path : {kDesktop, kMouse, kSound, tweaks::kWindowMetrics, tweaks::kIeMain, kAdvanced, kZone,
                               tweaks::kExplorerPolicies}) {
    reg::CreateKey(HKEY_CURRENT_USER, path);
  }
}

// Makes the machine report a given Windows build. The two numeric version values are removed so
// that they cannot contradict the strings written next; 2600 gets version "5.1" and 7601 gets
// "6.1". A manager that already exists must notice the change, as listings() switches builds under
// one object.
void SetBuild(int build) {
  reg::DeleteValue(HKEY_LOCAL_MACHINE, kNtVersion, u"CurrentMajorVersionNumber");
  reg::DeleteValue(HKEY_LOCAL_MACHINE, kNtVersion, u"CurrentMinorVersionNumber");
  reg::SetString(HKEY_LOCAL_MACHINE, kNtVersion, u"CurrentVersion", build < 5200 ? u"5.1" : u"6.1");
  reg::SetString(HKEY_LOCAL_MACHINE, kNtVersion, u"CurrentBuildNumber", QString::number(build).toStdU16String());
}

// A value as stored: its type and bytes, or "absent".
QString Stored(HKEY root, const std::u16string& path, const std::u16string& name) {
  DWORD type = 0;
  std::vector<BYTE> data;
  // Any read error gives "absent", so a missing key and a missing value look alike to a probe.
  if (reg::GetRaw(root, path, name, &type, &data) != ERROR_SUCCESS) return u"absent"_qs;
  // Printed in hexadecimal without leading zeros, so a stored 400 is expected as "dword:190". A
  // REG_DWORD of another size falls through to the raw form below.
  if (type == REG_DWORD && data.size() == 4) {
    DWORD value = 0;
    std::memcpy(&value, data.data(), 4);
    return u"dword:%1"_qs.arg(value, 0, 16);
  }
  // The length leaves out one terminator: the 8 bytes of "200" give 8 / 2 - 1 = 3 characters.
  if (type == REG_SZ)
    return u"sz:"_qs + QString::fromUtf16(reinterpret_cast<const char16_t*>(data.data()),
                                          static_cast<qsizetype>(data.size() / 2) - 1);
  // Other types show their number and all bytes in hex, so a REG_BINARY mask of 71 C1 01 00 reads
  // "type3:71c10100" and its length is compared too.
  return u"type%1:"_qs.arg(type) + QByteArray(reinterpret_cast<const char*>(data.data()), data.size()).toHex();
}

QStringList Ids(const TweakList& list) {
  QStringList ids;
  for (const auto& [id, entry] : list) ids << QString::fromStdU16String(id);
  return ids;
}

// The listed rows whose state could not be read, each with its error.
QStringList Unread(const TweakList& list) {
  // Each failure is written as id:error, for example "4-211FC193:2", so one comparison covers both
  // which rows failed and why.
  QStringList rows;
  for (const auto& [id, entry] : list)
    if (entry.StateError != 0) rows << QString::fromStdU16String(id) + ":" + QString::number(entry.StateError);
  return rows;
}

// Where a case looks after a write.
struct Probe {
  bool machine;
  std::u16string path;
  std::u16string name;
  // In the form Stored() returns, "absent" included.
  QString expected;
};

}  // namespace

// QFETCH and addColumn need these vector types known to the meta-type system. The macro
// specialises a Qt template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(std::vector<Seed>)
Q_DECLARE_METATYPE(std::vector<Probe>)

class TweakManagerTest : public QObject {
  Q_OBJECT

  std::optional<TestPrefix> m_prefix;

 private slots:
  void initTestCase() {
    m_prefix.emplace("gui-tweak-manager");
    QCOMPARE(reg::InitializeMachine(), 0);
  }
  // Qt Test runs this before every data row as well as before each plain case, so no row sees
  // another's writes. Clearing has to come first, or the keys just created would be removed again.
  // The build is reset because cases change it.
  void init() {
    ClearTweakKeys();
    CreateTweakKeys();
    SetBuild(7601);
  }
  void cleanupTestCase() { m_prefix.reset(); }

  // Each row's reading over seeded values: the call's result and, on
  // success, the state.
  void readingRules_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<std::vector<Seed>>("seeds");
    QTest::addColumn<int>("build");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("state");
    const int xp = 2600;
    const int seven = 7601;
    // The stream order must match the addColumn order and types above. A failing row gives -1 as
    // its state, the value the output variable starts with.
    auto row = [](const char* name, const char* id, std::vector<Seed> seeds, int build, int result, int state) {
      QTest::newRow(name) << QString::fromLatin1(id) << seeds << build << result << state;
    };
    // The limit is inclusive: 200 still counts as on and 201 does not.
    row("menu 200 on", "1-60016893", {TextSeed(kDesktop, u"MenuShowDelay", u"200")}, seven, 0, 1);
    row("menu 201 off", "1-60016893", {TextSeed(kDesktop, u"MenuShowDelay", u"201")}, seven, 0, 0);
    // Text that does not start with a number counts as 0, which is under the limit and therefore
    // on. The next row shows that leading blanks, a plus sign and trailing letters are accepted,
    // giving 150.
    row("menu abc reads 0, on", "1-60016893", {TextSeed(kDesktop, u"MenuShowDelay", u"abc")}, seven, 0, 1);
    row("menu signed and spaced", "1-60016893", {TextSeed(kDesktop, u"MenuShowDelay", u"  +150ms")}, seven, 0, 1);
    row("menu absent off", "1-60016893", {}, seven, 0, 0);
    row("menu expand_sz counts", "1-60016893", {Bytes(kDesktop, u"MenuShowDelay", REG_EXPAND_SZ, {'9', 0, 0, 0})},
        seven, 0, 1);
    // Three bytes are not a whole number of UTF-16 units, and the two bytes of the next row lack a
    // terminator. Both read as off with result 0, although a 9 would be under the limit.
    row("menu odd bytes off", "1-60016893", {Bytes(kDesktop, u"MenuShowDelay", REG_SZ, {'9', 0, 0})}, seven, 0, 0);
    row("menu no terminator off", "1-60016893", {Bytes(kDesktop, u"MenuShowDelay", REG_SZ, {'9', 0})}, seven, 0, 0);
    row("menu dword off", "1-60016893", {Dword(kDesktop, u"MenuShowDelay", 100)}, seven, 0, 0);
    row("hover 100 on", "2-E3C9D0A9", {TextSeed(kMouse, u"MouseHoverTime", u"100")}, seven, 0, 1);
    // On means that none of the effect bits is set; they are 0x8E in the first byte and 0x3E in
    // the second, as the writing rows show. The 0x80 in the fourth byte is not one of them and
    // must not turn the row off.
    row("effects none set on", "3-63CCB57A",
        {Bytes(kDesktop, u"UserPreferencesMask", REG_BINARY, {0x00, 0x00, 0x00, 0x80})}, seven, 0, 1);
    // A two-byte mask is accepted. Its 0x20 is one of the second byte's 0x3E bits, and a single
    // one is enough for off.
    row("effects one bit off", "3-63CCB57A", {Bytes(kDesktop, u"UserPreferencesMask", REG_BINARY, {0x00, 0x20})}, seven,
        0, 0);
    // A mask longer than four bytes is refused with 234 (ERROR_MORE_DATA) rather than cut short.
    row("effects 8 bytes fail", "3-63CCB57A",
        {Bytes(kDesktop, u"UserPreferencesMask", REG_BINARY, {0, 0, 0, 0, 0, 0, 0, 0})}, seven, 234, -1);
    // The wrong type is an error here, 13 (ERROR_INVALID_DATA), whereas the menu delay treats a
    // wrong type as off.
    row("effects wrong type fail", "3-63CCB57A", {Dword(kDesktop, u"UserPreferencesMask", 0)}, seven, 13, -1);
    row("effects absent fail", "3-63CCB57A", {}, seven, 2, -1);
    // 0x40 alone is enough for on, although switching the row on writes 0x41. The 0x3E of the next
    // row has neither bit.
    row("xmouse bit 0x40 on", "6-C383BC3C", {Bytes(kDesktop, u"UserPreferencesMask", REG_BINARY, {0x40})}, seven, 0, 1);
    row("xmouse none off", "6-C383BC3C", {Bytes(kDesktop, u"UserPreferencesMask", REG_BINARY, {0x3E})}, seven, 0, 0);
    row("low disk flag 1 on", "4-211FC193", {Policy(u"NoLowDiskSpaceCheck", 1)}, seven, 0, 1);
    // A non-zero flag is not enough: 2 reads as off.
    row("low disk flag 2 off", "4-211FC193", {Policy(u"NoLowDiskSpaceCheck", 2)}, seven, 0, 0);
    row("minanimate 0 on", "5-5A451F2C", {TextSeed(tweaks::kWindowMetrics, u"MinAnimate", u"0")}, seven, 0, 1);
    // The text is compared, not its numeric value, so "00" differs from "0".
    row("minanimate 00 off", "5-5A451F2C", {TextSeed(tweaks::kWindowMetrics, u"MinAnimate", u"00")}, seven, 0, 0);
    row("extensions NO on", "1-7BF74484", {TextSeed(tweaks::kIeMain, u"Enable Browser Extensions", u"NO")}, seven, 0,
        1);
    // The later build is refused with result 1 even though the 0x400 bit is set, so the Windows
    // version decides before the value does.
    row("flash later windows fails", "2-C544A8F7", {Dword(kFlashKey, u"Compatibility Flags", 0x400, true)}, seven, 1,
        -1);
    row("flash no key off", "2-C544A8F7", {}, xp, 0, 0);
    row("flash kill bit among others on", "2-C544A8F7", {Dword(kFlashKey, u"Compatibility Flags", 0x401, true)}, xp, 0,
        1);
    row("flash other flags off", "2-C544A8F7", {Dword(kFlashKey, u"Compatibility Flags", 0x1, true)}, xp, 0, 0);
    row("activex 3 on", "6-98579B69", {Dword(kZone, u"1001", 3)}, seven, 0, 1);
    // Here a missing value is an error, 2 (ERROR_FILE_NOT_FOUND); for the balloon tips below it
    // simply means off.
    row("activex absent fails", "6-98579B69", {}, seven, 2, -1);
    row("balloons 0 on", "1-38E6D4E6", {Dword(kAdvanced, u"EnableBalloonTips", 0)}, seven, 0, 1);
    row("balloons absent off", "1-38E6D4E6", {}, seven, 0, 0);
    // 0xB5 contains 0x20, the CD bit. The 0x91 of the next row lacks 0x04, the removable drive
    // bit.
    row("autorun cd bit on", "2-13CAC4BB", {Policy(u"NoDriveTypeAutoRun", 0xB5)}, seven, 0, 1);
    row("autorun removable bit off", "7-4B88917C", {Policy(u"NoDriveTypeAutoRun", 0x91)}, seven, 0, 0);
    // With no value stored, the row's default mask is tested instead, and that has no 0x20 bit.
    row("autorun absent reads the default", "2-13CAC4BB", {}, seven, 0, 0);
    // Both values have to say "no", in any case; the two rows after this one show that a "yes" or
    // a missing value in either place means off.
    row("beep both no any case on", "8-5A451F2C",
        {TextSeed(kSound, u"Beep", u"No"), TextSeed(kSound, u"ExtendedSounds", u"NO")}, seven, 0, 1);
    row("beep one yes off", "8-5A451F2C",
        {TextSeed(kSound, u"Beep", u"no"), TextSeed(kSound, u"ExtendedSounds", u"yes")}, seven, 0, 0);
    row("beep one absent off", "8-5A451F2C", {TextSeed(kSound, u"Beep", u"no")}, seven, 0, 0);
    // The part after the dash belongs to a real row, but the whole id has to match, number
    // included: 5-5A451F2C and 8-5A451F2C are different rows. Anything else gives 87
    // (ERROR_INVALID_PARAMETER).
    row("unknown ordinal", "10-38E6D4E6", {}, seven, 87, -1);
    row("wrong case", "15-601ed26c", {}, seven, 87, -1);
  }
  void readingRules() {
    QFETCH(QString, id);
    QFETCH(std::vector<Seed>, seeds);
    QFETCH(int, build);
    QFETCH(int, result);
    QFETCH(int, state);
    // Replaces the build set by init(), before the manager is asked anything.
    SetBuild(build);
    QVERIFY(Plant(seeds));
    CTweakManager manager;
    std::int32_t read = -1;
    QCOMPARE(manager.GetTweakState(id, read), result);
    QCOMPARE(read, state);  // untouched (-1) on failure
  }

  // Each row's writing over seeded values: the result and every value it
  // may have touched, as stored afterwards.
  void writingRules_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<std::vector<Seed>>("seeds");
    QTest::addColumn<int>("build");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("result");
    QTest::addColumn<std::vector<Probe>>("probes");
    const int xp = 2600;
    const int seven = 7601;
    // State comes before result here, the reverse of readingRules_data(); both are ints, so a swap
    // would compile.
    auto row = [](const char* name, const char* id, std::vector<Seed> seeds, int build, int state, int result,
                  std::vector<Probe> probes) {
      QTest::newRow(name) << QString::fromLatin1(id) << seeds << build << state << result << probes;
    };
    const std::u16string policies = tweaks::kExplorerPolicies;
    row("menu on", "1-60016893", {}, seven, 1, 0, {{false, kDesktop, u"MenuShowDelay", "sz:200"}});
    row("menu off", "1-60016893", {}, seven, 0, 0, {{false, kDesktop, u"MenuShowDelay", "sz:400"}});
    // Off removes this value instead of writing a default, unlike the menu delay, which goes to
    // "400". The next row shows that having nothing to delete still counts as success.
    row("hover off deletes", "2-E3C9D0A9", {TextSeed(kMouse, u"MouseHoverTime", u"200")}, seven, 0, 0,
        {{false, kMouse, u"MouseHoverTime", "absent"}});
    row("hover off when absent", "2-E3C9D0A9", {}, seven, 0, 0, {{false, kMouse, u"MouseHoverTime", "absent"}});
    // Clears 0x8E and 0x3E and keeps the rest: FF becomes 71, FF becomes C1, 01 stays, and the
    // three bytes are stored back as four.
    row("effects on clears bits", "3-63CCB57A",
        {Bytes(kDesktop, u"UserPreferencesMask", REG_BINARY, {0xFF, 0xFF, 0x01})}, seven, 1, 0,
        {{false, kDesktop, u"UserPreferencesMask", "type3:71c10100"}});
    // Off sets the same bits: 01 | 8E = 8F and 00 | 3E = 3E, with the missing bytes taken as zero.
    row("effects off widens a short mask", "3-63CCB57A", {Bytes(kDesktop, u"UserPreferencesMask", REG_BINARY, {0x01})},
        seven, 0, 0, {{false, kDesktop, u"UserPreferencesMask", "type3:8f3e0000"}});
    row("effects 8 bytes writes nothing", "3-63CCB57A",
        {Bytes(kDesktop, u"UserPreferencesMask", REG_BINARY, {1, 2, 3, 4, 5, 6, 7, 8})}, seven, 1, 234,
        {{false, kDesktop, u"UserPreferencesMask", "type3:0102030405060708"}});
    // Sets 0x41 and keeps the other bits: 10 | 41 = 51. The row also writes a second value, 400,
    // which is 190 in hex.
    row("xmouse on", "6-C383BC3C", {Bytes(kDesktop, u"UserPreferencesMask", REG_BINARY, {0x10, 0, 0, 0x80})}, seven, 1,
        0,
        {{false, kDesktop, u"UserPreferencesMask", "type3:51000080"},
         {false, kDesktop, u"ActiveWndTrkTimeout", "dword:190"}});
    // When the mask is refused, the timeout that goes with it must not be written either.
    row("xmouse 8 bytes writes nothing", "6-C383BC3C",
        {Bytes(kDesktop, u"UserPreferencesMask", REG_BINARY, {1, 2, 3, 4, 5, 6, 7, 8})}, seven, 0, 234,
        {{false, kDesktop, u"ActiveWndTrkTimeout", "absent"}});
    // Off leaves the value in place as 0 instead of deleting it.
    row("flag off writes 0", "9-51A23F05", {Policy(u"NoTrayItemsDisplay", 1)}, seven, 0, 0,
        {{false, policies, u"NoTrayItemsDisplay", "dword:0"}});
    row("minanimate off", "5-5A451F2C", {}, seven, 0, 0, {{false, tweaks::kWindowMetrics, u"MinAnimate", "sz:1"}});
    row("extensions on", "1-7BF74484", {}, seven, 1, 0,
        {{false, tweaks::kIeMain, u"Enable Browser Extensions", "sz:no"}});
    row("activex off", "6-98579B69", {}, seven, 0, 0, {{false, kZone, u"1001", "dword:1"}});
    row("balloons on then", "1-38E6D4E6", {}, seven, 1, 0, {{false, kAdvanced, u"EnableBalloonTips", "dword:0"}});
    // 0x95 | 0x20 = 0xB5: only the CD bit is added. In the next row 0xFF without 0x04 is 0xFB.
    row("autorun on keeps other bits", "2-13CAC4BB", {Policy(u"NoDriveTypeAutoRun", 0x95)}, seven, 1, 0,
        {{false, policies, u"NoDriveTypeAutoRun", "dword:b5"}});
    row("autorun off keeps other bits", "7-4B88917C", {Policy(u"NoDriveTypeAutoRun", 0xFF)}, seven, 0, 0,
        {{false, policies, u"NoDriveTypeAutoRun", "dword:fb"}});
    // With nothing stored, the bit is added to the default mask, not to zero, which would have
    // left just 4.
    row("autorun on from the default", "7-4B88917C", {}, seven, 1, 0,
        {{false, policies, u"NoDriveTypeAutoRun", "dword:95"}});
    // A value of the wrong type is left as it was and the call fails, so the unreadable text is
    // not overwritten.
    row("autorun wrong type writes nothing", "2-13CAC4BB", {TextSeed(policies, u"NoDriveTypeAutoRun", u"255")}, seven,
        1, 13, {{false, policies, u"NoDriveTypeAutoRun", "sz:255"}});
    row("beep on", "8-5A451F2C", {}, seven, 1, 0,
        {{false, kSound, u"Beep", "sz:no"}, {false, kSound, u"ExtendedSounds", "sz:no"}});
    row("flash later windows", "2-C544A8F7", {Dword(kFlashKey, u"Compatibility Flags", 7, true)}, seven, 1, 1,
        {{true, kFlashKey, u"Compatibility Flags", "dword:7"}});
    // 0x21 | 0x400 = 0x421, and the next row goes back from 0x421 to 0x21, so the control's other
    // flags survive both ways.
    row("flash on keeps other flags", "2-C544A8F7", {Dword(kFlashKey, u"Compatibility Flags", 0x21, true)}, xp, 1, 0,
        {{true, kFlashKey, u"Compatibility Flags", "dword:421"}});
    row("flash off clears only the bit", "2-C544A8F7", {Dword(kFlashKey, u"Compatibility Flags", 0x421, true)}, xp, 0,
        0, {{true, kFlashKey, u"Compatibility Flags", "dword:21"}});
    // Switching on creates the class id's key only below an existing parent; otherwise the call
    // returns 2 and leaves nothing behind.
    row("flash without the parent key", "2-C544A8F7", {}, xp, 1, 2,
        {{true, kFlashKey, u"Compatibility Flags", "absent"}});
    row("unknown id", "11-00000000", {}, seven, 1, 87, {});
  }
  void writingRules() {
    QFETCH(QString, id);
    QFETCH(std::vector<Seed>, seeds);
    QFETCH(int, build);
    QFETCH(int, state);
    QFETCH(int, result);
    QFETCH(std::vector<Probe>, probes);
    SetBuild(build);
    QVERIFY(Plant(seeds));
    // Gives the Flash rows that should succeed their parent key. It is tied to the expected result
    // so that the row expecting 2 still finds the key missing.
    if (id == u"2-C544A8F7"_qs && result == 0) reg::CreateKey(HKEY_LOCAL_MACHINE, tweaks::kActiveXCompatibility);
    CTweakManager manager;
    QCOMPARE(manager.SetTweakState(id, state), result);
    // Checked after failures too, which is how the "writes nothing" rows prove that the stored
    // data is unchanged.
    for (const Probe& probe : probes) {
      QCOMPARE(Stored(probe.machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, probe.path, probe.name), probe.expected);
    }
    std::int32_t read = -1;
    if (result == 0) {  // what was written reads back as the state asked for
      QCOMPARE(manager.GetTweakState(id, read), 0);
      QCOMPARE(read, state);
    }
  }

  // The values as the prefix tool exports them, as an administrator would
  // look at them.
  void exportShowsTheChange() {
    CTweakManager manager;
    QCOMPARE(manager.SetTweakState(u"1-60016893"_qs, 1), 0);
    QCOMPARE(manager.SetTweakState(u"3-B9550BF2"_qs, 1), 0);
    // Reads through the export tool instead of the registry functions used elsewhere here, so a
    // mistake shared by writing and reading would still show.
    const std::string desktop = RegExport(m_prefix->root(), "HKEY_CURRENT_USER\\Control Panel\\Desktop");
    QVERIFY2(desktop.find("\"MenuShowDelay\"=\"200\"") != std::string::npos, desktop.c_str());
    const std::string policies = RegExport(
        m_prefix->root(), "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer");
    QVERIFY2(policies.find("\"NoSMMyDocs\"=dword:00000001") != std::string::npos, policies.c_str());
  }

  void listings() {
    CTweakManager manager;
    // The stale entry shows that a listing replaces what the list held; it would otherwise turn up
    // among the ids below.
    TweakList list = {{u"stale", {}}};
    manager.GetAppearanceTweaks(list, true);
    // Ids are ordered as text, not by their number, so 15, 16 and 17 come before 2.
    QCOMPARE(Ids(list),
             QStringList({"1-38E6D4E6", "15-601ED26C", "16-A4B8D7CB", "17-A4BC6716", "2-13CAC4BB", "3-B9550BF2",
                          "4-128424E0", "5-37A72098", "6-1FB8E3DF", "7-4B88917C", "8-5A451F2C", "9-51A23F05"}));
    const TweakListEntry& entry = list.at(u"8-5A451F2C");
    QCOMPARE(entry.Id, std::u16string(u"8-5A451F2C"));
    QCOMPARE(entry.LearnMoreKey, u"DisableBeepOnErrorsLearnMore"_qs);
    QCOMPARE(entry.Title, std::u16string(u"Disable Beep On Errors"));

    // Without administrator rows; the mask and the ActiveX value give the
    // rows that read them something to read.
    reg::SetBinary(HKEY_CURRENT_USER, kDesktop, u"UserPreferencesMask", "\x9e\x3e\x07\x80", 4);
    reg::SetDword(HKEY_CURRENT_USER, kZone, u"1001", 1);
    manager.GetPerformanceTweaks(list, false);
    QCOMPARE(Ids(list), QStringList({"1-60016893", "2-E3C9D0A9", "3-63CCB57A", "5-5A451F2C", "6-C383BC3C"}));
    manager.GetSecurityTweaks(list, false);
    QCOMPARE(Ids(list), QStringList({"1-7BF74484", "6-98579B69"}));
    manager.GetAppearanceTweaks(list, false);
    // Of the twelve appearance rows only these two are open to users who are not administrators.
    QCOMPARE(Ids(list), QStringList({"1-38E6D4E6", "8-5A451F2C"}));

    // The Flash row on an earlier Windows: listed for administrators, off.
    SetBuild(2600);
    manager.GetSecurityTweaks(list, true);
    QCOMPARE(Ids(list),
             QStringList({"1-7BF74484", "2-C544A8F7", "3-22311D2F", "4-363857FF", "5-1501EE9D", "6-98579B69"}));
    // init() removed the compatibility key, and on this build a missing key means off, not an
    // error.
    QCOMPARE(list.at(u"2-C544A8F7").State, 0);

    // Rows that cannot be read are listed with the reason: an 8-byte
    // mask, no Policies key.
    reg::SetBinary(HKEY_CURRENT_USER, kDesktop, u"UserPreferencesMask", "\0\0\0\0\0\0\0\0", 8);
    reg::DeleteTree(HKEY_CURRENT_USER, tweaks::kExplorerPolicies);
    manager.GetPerformanceTweaks(list, true);
    QCOMPARE(Unread(list), QStringList({"3-63CCB57A:234", "4-211FC193:2", "6-C383BC3C:234"}));
    // Failed rows stay in the list and count towards its size.
    QCOMPARE(list.size(), size_t{6});
    manager.GetSecurityTweaks(list, true);
    QCOMPARE(Unread(list), QStringList({"3-22311D2F:2", "4-363857FF:2", "5-1501EE9D:2"}));
    QCOMPARE(list.size(), size_t{6});
    manager.GetAppearanceTweaks(list, true);
    QCOMPARE(Ids(list).size(), 12);
    // Ten of the twelve rows keep their values under the Explorer policies key that was just
    // deleted; the other two, checked next, read different keys.
    QCOMPARE(Unread(list).size(), 10);
    QVERIFY(list.at(u"1-38E6D4E6").StateError == 0 && list.at(u"8-5A451F2C").StateError == 0);

    // The Flash row does not apply to a later Windows: not listed at all.
    SetBuild(7601);
    // The read error 1 on this build removes the row, while other errors keep a row listed with
    // its code.
    manager.GetSecurityTweaks(list, true);
    QVERIFY(!Ids(list).contains("2-C544A8F7"));
  }

  void rowFacts_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("changeClass");
    QTest::addColumn<bool>("adminOnly");
    QTest::newRow("x-mouse") << "6-C383BC3C"
                             << "Activation Follows Mouse (X-Mouse)" << 0 << false;
    QTest::newRow("window animation") << "5-5A451F2C"
                                      << "Disable Window Animation" << 1 << false;
    QTest::newRow("activex") << "6-98579B69"
                             << "Restrict ActiveX Program Installations" << 3 << false;
    QTest::newRow("log off") << "17-A4BC6716"
                             << "Remove Log Off button From Start Menu" << 2 << true;
  }
  void rowFacts() {
    QFETCH(QString, id);
    QFETCH(QString, title);
    QFETCH(int, changeClass);
    QFETCH(bool, adminOnly);
    CTweakManager manager;
    QString text;
    std::int32_t klass = -1;
    // Starts as the opposite of the expected answer, so a call that succeeds without setting it
    // fails the comparison. The -1 above does the same for the class.
    bool admin = !adminOnly;
    QCOMPARE(manager.GetTweakTitle(id, text), 0);
    QCOMPARE(text, title);
    QCOMPARE(manager.GetTweakChangeClass(id, klass), 0);
    QCOMPARE(klass, changeClass);
    QCOMPARE(manager.IsTweakAdminOnly(id, admin), 0);
    QCOMPARE(admin, adminOnly);
    QCOMPARE(manager.GetTweakShortDescription(id, text), 0);
    QVERIFY(!text.isEmpty());
    // Uses a fixed id, whatever the data row, because the phrase looked for belongs to that
    // description alone.
    QCOMPARE(manager.GetTweakDescription(u"5-5A451F2C"_qs, text), 0);
    QVERIFY(text.contains(u"the \"exploding\" effect"_qs));
    text = u"kept"_qs;
    // Ids are case-sensitive. The four data rows all contain letters, so their lower-case forms
    // are unknown and give 87; the 0 is for an id made of digits only.
    QCOMPARE(manager.GetTweakDescription(id.toLower(), text), id == id.toLower() ? 0 : 87);
  }

  // Only an enabled Administrators group makes an administrator, as
  // CheckTokenMembership decides: not a disabled one, not one kept for
  // deny only (an administrator's filtered token).
  void administratorGroups_data() {
    QTest::addColumn<QString>("sid");
    QTest::addColumn<uint>("attributes");
    QTest::addColumn<bool>("admin");
    const uint on = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;
    QTest::newRow("enabled") << "S-1-5-32-544" << on << true;
    QTest::newRow("owner too") << "S-1-5-32-544" << (on | SE_GROUP_OWNER) << true;
    QTest::newRow("deny only") << "S-1-5-32-544" << uint(SE_GROUP_USE_FOR_DENY_ONLY) << false;
    // Deny-only wins even when the enabled bit is set as well.
    QTest::newRow("enabled and deny only") << "S-1-5-32-544" << (on | SE_GROUP_USE_FOR_DENY_ONLY) << false;
    // Mandatory alone does not make a group enabled.
    QTest::newRow("disabled") << "S-1-5-32-544" << uint(SE_GROUP_MANDATORY) << false;
    QTest::newRow("users") << "S-1-5-32-545" << on << false;
  }
  void administratorGroups() {
    QFETCH(QString, sid);
    QFETCH(uint, attributes);
    QFETCH(bool, admin);
    PSID administrators = nullptr;
    PSID everyone = nullptr;
    // The SID is built from this number rather than parsed from the column, so a row with any
    // other group would be tested as Users until this line knows it.
    const DWORD rid = sid.endsWith(u"544"_qs) ? DOMAIN_ALIAS_RID_ADMINS : DOMAIN_ALIAS_RID_USERS;
    QVERIFY(AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, rid, 0, 0, 0, 0, 0, 0,
                                     &administrators));
    QVERIFY(
        AllocateAndInitializeSid(&SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    // TOKEN_GROUPS declares room for one group only, so a structure of the same layout with two
    // entries stands in for it. Everyone comes first and is enabled: the function has to look past
    // it and must not accept just any enabled group.
    struct {
      DWORD count;
      SID_AND_ATTRIBUTES groups[2];
    } token = {2, {{everyone, SE_GROUP_ENABLED}, {administrators, attributes}}};
    QCOMPARE(GroupsGrantAdministrators(*reinterpret_cast<const TOKEN_GROUPS*>(&token)), admin);
    // The token holds these pointers, so they are released only after the check, with FreeSid as
    // AllocateAndInitializeSid requires.
    FreeSid(administrators);
    FreeSid(everyone);
  }

  // The real token of this process: root is the machine's administrator,
  // any other account is not.
  void thisProcessToken() { QCOMPARE(IsUserAdmin(), geteuid() == 0); }
};

CALVORIX_GUILESS_TEST_MAIN(TweakManagerTest)
#include "TweakManagerTest.moc"
