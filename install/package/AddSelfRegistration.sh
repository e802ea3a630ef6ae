#!/usr/bin/env bash
# Adds to a built package what its source language cannot say: the SelfReg
# rows of the in-process servers (each registers itself through
# DllRegisterServer when installed and DllUnregisterServer when removed)
# and the two standard actions that run them.
#   AddSelfRegistration.sh PACKAGE
set -euo pipefail
package=$1
msibuild "$package" -q 'CREATE TABLE `SelfReg` (`File_` CHAR(72) NOT NULL, `Cost` SHORT PRIMARY KEY `File_`)'
for file in Nq2Utils.dll Nq2State.dll Nq2Cleaner.dll; do
  msibuild "$package" -q "INSERT INTO \`SelfReg\` (\`File_\`, \`Cost\`) VALUES ('$file', 1)"
done
# Registered once the files are in place, unregistered before they go.
msibuild "$package" -q 'INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('"'"'SelfRegModules'"'"', '"'"'NOT Installed'"'"', 5005)'
msibuild "$package" -q 'INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('"'"'SelfUnregModules'"'"', '"'"'REMOVE~="ALL"'"'"', 3495)'
