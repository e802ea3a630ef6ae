#!/usr/bin/env bash
# Makes the local database the package installs: an SQLite file holding the
# suite's tables from its schema file, and no rows.
#   MakeLocalDatabase.sh SCHEMA DATABASE
set -euo pipefail
rm -f "$2.new"
sqlite3 -bail "$2.new" <"$1"
mv "$2.new" "$2"
