#!/usr/bin/env bash
# Adds the ActionText rows, which wixl cannot write: the installer's window
# shows an action's description while it runs, so the suite's own actions
# are told in words rather than by their names.
#   AddActionTexts.sh PACKAGE
set -euo pipefail
package=$1
msiinfo tables "$package" | grep -qx ActionText ||
  msibuild "$package" -q 'CREATE TABLE `ActionText` (`Action` CHAR(72) NOT NULL, `Description` CHAR(0) LOCALIZABLE, `Template` CHAR(0) LOCALIZABLE PRIMARY KEY `Action`)'
text() {
  msibuild "$package" -q "INSERT INTO \`ActionText\` (\`Action\`, \`Description\`) VALUES ('$1', '$2')"
}
text CheckKv8 'Looking for an earlier optimizer that must be removed first'
text CheckKv10 'Looking for an earlier optimizer that must be removed first'
for action in SetAgentProgram SetEngineProgram SetAutoUpdProgram SetCopyDriverFile SetDriverCatalogReg \
  SetRollbackInstallTrevFS SetInstallTrevFS; do
  text "$action" 'Preparing the installation'
done
text StopProcesses 'Closing the running programs of Calvorix'
text StopNq2Agent 'Stopping the Calvorix agent service'
text StopNq2Engine 'Stopping the Calvorix optimization engine'
text UnregisterAgent 'Unregistering the Calvorix agent service'
text UnregisterEngine 'Unregistering the Calvorix optimization engine'
text UnregisterAutoUpd 'Unregistering the update server'
text StopTrevFS 'Stopping the file system driver'
text RemoveTrevFS 'Removing the file system driver'
text DriverCatalogUnreg 'Removing the driver catalog'
text RestoreExcludeFiles 'Restoring the system files excluded from optimization'
text DeleteUsersReg 'Removing the settings of each user'
text CopyDriverFile 'Copying the file system driver'
text DriverCatalogReg 'Registering the driver catalog'
text SaveTrevFS 'Noting the file system driver already installed'
text InstallTrevFS 'Installing the file system driver'
text StartTrevFS 'Starting the file system driver'
text RegisterAutoUpd 'Registering the update server'
text RegisterEngine 'Registering the Calvorix optimization engine'
text RegisterAgent 'Registering the Calvorix agent service'
text SetAgentType 'Configuring the Calvorix agent service'
text AutoUpdateDefaultSettings 'Writing the update settings'
text ExcludeFiles 'Excluding system files from optimization'
text UsersReg 'Writing the settings of each user'
text Migrate1To2 'Taking over the settings of version 1.0'
text CopyRegistryKey 'Taking over the earlier settings'
text StartNq2Engine 'Starting the Calvorix optimization engine'
text StartNq2Agent 'Starting the Calvorix agent service'
# What undoes a step is written down before the step; the window says so.
for action in RollbackDriverCatalogReg RollbackInstallTrevFS RollbackStartTrevFS RollbackRegisterAutoUpd \
  RollbackRegisterEngine RollbackRegisterAgent RollbackExcludeFiles RollbackUsersReg RollbackStartNq2Engine \
  RollbackStartNq2Agent RollbackStopNq2Agent RollbackStopNq2Engine; do
  text "$action" 'Noting how to undo the next step'
done
