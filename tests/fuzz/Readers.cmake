# The suite's readers of outside input that the fuzz targets (tests/fuzz)
# compile again, checked in the sanitized build and plain in the ordinary
# one, beside the libraries that also hold them. The fuzz programs' own
# copies then define every symbol of these sources, so the linker never
# takes a library's object for them; a batch (calvorix_unity) that held one
# of them with other sources would be taken for the others and define the
# reader twice, so batches leave these sources alone. Read by the top
# CMakeLists.txt before any folder.
set(CALVORIX_FUZZ_READERS "")
foreach(reader
    common/bytes/ByteReader.cpp
    common/bytes/StreamFields.cpp
    engine/server/StatisticsForm.cpp
    engine/server/LayoutIni.cpp
    engine/volume/BootMessages.cpp
    engine/bootpass/FatAccess.cpp
    engine/volume/BootState.cpp
    engine/drives/Drive.cpp
    common/policy/ConfigIni.cpp
    common/settings/AgentSettingsRecord.cpp
    common/translation/TranslationTable.cpp
    common/translation/TranslationPlaceholders.cpp
    common/records/RegCleanerAdvice.cpp
    common/records/StateToolRecords.cpp
    utils/Smtp.cpp
    utils/SmtpTls.cpp
    utils/MailMessage.cpp
    utils/Base64.cpp
    cleaner/RollbackFile.cpp
    cleaner/AdministratorsFile.cpp
    agent/data/ConsoleRecords.cpp
    agent/data/ConsoleDispatch.cpp
    state/space/TempRecycleReports.cpp
    gui/clients/EngineStatisticsRecord.cpp
    gui/clients/FragmentedFileEntry.cpp
    autoupdate/common/IniFile.cpp
    autoupdate/common/VersionIni.cpp
    platform/tools/msiexec/InstallCondition.cpp
    platform/tools/msiexec/PackageTables.cpp
    state/privacy/browsers/MozillaCookies.cpp
    cleaner/FileReference.cpp
    cleaner/RegistryAnalyzer.cpp
    utils/NullSessionShares.cpp
    common/rpc/AgentS1Protocol.cpp
    gui/foundation/SupportReportValues.cpp)
  list(APPEND CALVORIX_FUZZ_READERS ${CMAKE_SOURCE_DIR}/${reader})
endforeach()
