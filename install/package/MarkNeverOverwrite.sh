#!/usr/bin/env bash
# Marks components as never overwritten (msidbComponentAttributesNeverOverwrite,
# 0x80), which wixl cannot say: the installer writes such a component only
# where its key path is not on the machine yet.
#   MarkNeverOverwrite.sh PACKAGE COMPONENT...
set -euo pipefail
package=$1
shift
for component in "$@"; do
  attributes=$(msiinfo export "$package" Component | tr -d '\r' | awk -F'\t' -v c="$component" 'NR > 3 && $1 == c { print $4 }')
  if [ -z "$attributes" ]; then
    echo "MarkNeverOverwrite: no component $component in $package" >&2
    exit 1
  fi
  msibuild "$package" -q "UPDATE \`Component\` SET \`Attributes\` = $((attributes | 0x80)) WHERE \`Component\` = '$component'"
done
