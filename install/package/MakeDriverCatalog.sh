#!/usr/bin/env bash
# Makes the driver's catalog: a PKCS #7 SignedData whose content type is a
# certificate trust list and whose content names the driver file's SHA-256,
# signed with a key made for this build and thrown away (the machine's
# catalog store checks the catalog's form, not its publisher).
#   MakeDriverCatalog.sh DRIVER CATALOG
set -euo pipefail
driver=$1
catalog=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'TrevFS.sys sha256 %s\n' "$(sha256sum "$driver" | cut -d' ' -f1)" >"$work/content"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/key.pem" \
  -out "$work/cert.pem" -subj /CN=Ostrel -days 1 2>/dev/null
openssl cms -sign -binary -nodetach -in "$work/content" -signer "$work/cert.pem" -inkey "$work/key.pem" \
  -outform DER -econtent_type 1.3.6.1.4.1.311.10.1 -out "$catalog.new"
mv "$catalog.new" "$catalog"
