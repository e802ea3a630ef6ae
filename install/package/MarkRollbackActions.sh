#!/usr/bin/env bash
# Marks the package's rollback actions (those named Rollback...) as such:
# wixl drops Execute="rollback", which is the in-script and rollback bits
# of the action's type (0x400 | 0x100).
#   MarkRollbackActions.sh PACKAGE
set -euo pipefail
package=$1
msiinfo export "$package" CustomAction | tr -d '\r' | awk -F'\t' 'NR > 3 && $1 ~ /^Rollback/ { print $1, $2 }' |
  while read -r action type; do
    msibuild "$package" -q "UPDATE \`CustomAction\` SET \`Type\` = $((type | 0x500)) WHERE \`Action\` = '$action'"
  done
