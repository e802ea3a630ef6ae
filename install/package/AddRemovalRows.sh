#!/usr/bin/env bash
# Adds the RemoveFile row that wixl cannot write: the driver's file, which
# an action copies into the system's drivers folder, goes with the product;
# an installation first keeps any copy there aside, so that one failing
# after the copy puts the folder back as it was.
#   AddRemovalRows.sh PACKAGE
set -euo pipefail
package=$1
msiinfo tables "$package" | grep -qx RemoveFile ||
  msibuild "$package" -q 'CREATE TABLE `RemoveFile` (`FileKey` CHAR(72) NOT NULL, `Component_` CHAR(72) NOT NULL, `FileName` CHAR(255) LOCALIZABLE, `DirProperty` CHAR(72) NOT NULL, `InstallMode` SHORT NOT NULL PRIMARY KEY `FileKey`)'
# InstallMode 3: when the component is installed and when it is removed.
msibuild "$package" -q "INSERT INTO \`RemoveFile\` (\`FileKey\`, \`Component_\`, \`FileName\`, \`DirProperty\`, \`InstallMode\`) VALUES ('RemoveDriverFile', 'Driver', 'TrevFS.sys', 'DriversFolder', 3)"
