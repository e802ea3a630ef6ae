#!/usr/bin/env bash
# Adds the RemoveFile rows that wixl cannot write: the driver's file, which
# an action copies into the system's drivers folder, goes with the product;
# an installation first keeps any copy there aside, so that one failing
# after the copy puts the folder back as it was. The files the suite's
# programs write under the common application data folder (the registry
# cleaner's report and rollback file, the log file) go with the product's
# settings, and their folders when left empty; an upgrade, which keeps the
# settings, keeps them too. The local database is a file of the package.
#   AddRemovalRows.sh PACKAGE
set -euo pipefail
package=$1
msiinfo tables "$package" | grep -qx RemoveFile ||
  msibuild "$package" -q 'CREATE TABLE `RemoveFile` (`FileKey` CHAR(72) NOT NULL, `Component_` CHAR(72) NOT NULL, `FileName` CHAR(255) LOCALIZABLE, `DirProperty` CHAR(72) NOT NULL, `InstallMode` SHORT NOT NULL PRIMARY KEY `FileKey`)'
# InstallMode 3: when the component is installed and when it is removed.
msibuild "$package" -q "INSERT INTO \`RemoveFile\` (\`FileKey\`, \`Component_\`, \`FileName\`, \`DirProperty\`, \`InstallMode\`) VALUES ('RemoveDriverFile', 'Driver', 'TrevFS.sys', 'DriversFolder', 3)"
# InstallMode 2: when the component is removed; no file name: the folder.
row() {
  msibuild "$package" -q "INSERT INTO \`RemoveFile\` (\`FileKey\`, \`Component_\`, \`FileName\`, \`DirProperty\`, \`InstallMode\`) VALUES ('$1', 'Settings', '$2', '$3', 2)"
}
row RemoveCleanerReport cleaner_log.log SuiteDataFolder
row RemoveCleanerRollback cleaner_rollback.bin SuiteDataFolder
row RemoveSuiteLog Calvorix.log SuiteDataFolder
row RemoveSuiteDataFolder '' SuiteDataFolder
row RemoveDataCalvorixFolder '' DataCalvorixFolder
row RemoveDataOstrelFolder '' DataOstrelFolder
