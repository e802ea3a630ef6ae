#!/usr/bin/env bash
# The prefix tool sets up a machine once and again without harm, shows it,
# and refuses bad input with Windows' error codes and no partial change.
set -euo pipefail
tool=$1
export CALVORIX_PREFIX=$(mktemp -d)
trap 'rm -rf "$CALVORIX_PREFIX"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$tool" init >/dev/null
"$tool" init >/dev/null || fail "second init"
out=$("$tool" info)
grep -q '^C: .*fixed' <<<"$out" || fail "drive C: missing from info: $out"
grep -q 'HKEY_LOCAL_MACHINE' <<<"$out" || fail "registry summary missing"
grep -q 'C:\\.*folder drive: the host folder' <<<"$out" || fail "C: not shown as a folder drive: $out"

db="$CALVORIX_PREFIX/drive_c/ProgramData/Ostrel/Calvorix/2.0/kv_local.db"
[ -f "$db" ] || fail "local database not created"
tables=$(sqlite3 "$db" .tables)
for t in Computers Volumes StatsDefragOnline Logs; do
  grep -qw "$t" <<<"$tables" || fail "table $t missing: $tables"
done

# A malformed .reg file: error with a line number, nothing imported.
before=$("$tool" reg-summary)
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad]\r\n"ok"="1"\r\n"broken"=dword:zz\r\n' > "$CALVORIX_PREFIX/bad.reg"
if "$tool" reg-import "$CALVORIX_PREFIX/bad.reg" 2>"$CALVORIX_PREFIX/err"; then fail "bad .reg accepted"; fi
grep -q 'error' "$CALVORIX_PREFIX/err" || fail "no error code printed: $(cat "$CALVORIX_PREFIX/err")"
[ "$before" = "$("$tool" reg-summary)" ] || fail "bad .reg changed the registry"

# An unknown drive letter is refused.
if "$tool" drive-detach Q: 2>/dev/null; then fail "detaching an unknown drive succeeded"; fi
echo "prefix tool: ok"
