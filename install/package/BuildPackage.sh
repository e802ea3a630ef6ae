#!/usr/bin/env bash
# Builds one installer package from the configured source with wixl and
# completes it with what its source language cannot say.
#   BuildPackage.sh SOURCE ARCH PACKAGE [VERSION PRODUCT_CODE]
# With VERSION and PRODUCT_CODE, the package of that version is built from
# the same source, as a later or earlier release of it would be.
set -euo pipefail
source=$1
arch=$2
package=$3
here=$(dirname "$0")
if [ $# -ge 5 ]; then
  # Beside the source: wixl reads the programs relative to it.
  variant=$(dirname "$source")/Calvorix-$4-$arch.wxs
  sed -e "s/<Product Id=\"[^\"]*\"/<Product Id=\"$5\"/" -e "0,/ Version=\"[^\"]*\"/s// Version=\"$4\"/" \
    "$source" >"$variant.new"
  mv "$variant.new" "$variant"
  source=$variant
fi
mkdir -p "$(dirname "$package")"
rm -f "$package" "$package.new"
wixl -D Arch="$arch" -a "$arch" -o "$package.new" "$source"
"$here/AddSelfRegistration.sh" "$package.new"
"$here/MarkRollbackActions.sh" "$package.new"
"$here/AddRemovalRows.sh" "$package.new"
"$here/AddActionTexts.sh" "$package.new"
# Settings a user may have set, and the local database with its history,
# which a reinstall or repair keeps.
"$here/MarkNeverOverwrite.sh" "$package.new" UpdateProxyServer UpdateUserName UpdatePassword LocalDatabase
mv "$package.new" "$package"
