#!/usr/bin/env bash
# Checks the link contract of a built plug-in file: its name and SONAME, that
# it needs only the system run-time libraries, that get_providers is the one
# symbol it exports, and that host and JSON symbols are left to the process.
set -euo pipefail
plugin=${1:?usage: check_link_contract.sh PATH/qk52v_dr.so}
fail() { echo "link contract: $plugin: $*" >&2; exit 1; }

[ -f "$plugin" ] || fail "no such file"
[ "$(basename "$plugin")" = qk52v_dr.so ] || fail "file name is not qk52v_dr.so"

dynamic=$(readelf -d -W "$plugin")
soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dynamic")
[ "$soname" = qk52v_dr.so ] || fail "SONAME is '$soname', expected qk52v_dr.so"

while read -r needed; do
  case "$needed" in
    libstdc++.so.6|libm.so.6|libgcc_s.so.1|libc.so.6|ld-linux*.so.*) ;;
    *) fail "needs '$needed', which is not a system run-time library" ;;
  esac
done < <(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic")

# Defined dynamic symbols: value, size, type, binding, visibility, index, name.
exported=$(readelf --dyn-syms -W "$plugin" |
  awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") && $4 != "SECTION" && $4 != "FILE" { print $4, $8 }' |
  sort -u)
[ "$exported" = "FUNC get_providers" ] || fail "exports more or other than get_providers:
$exported"

undefined=$(readelf --dyn-syms -W "$plugin" | awk '$7 == "UND" { print $8 }')
grep -q '^_ZN8SPModbus' <<<"$undefined" || fail "host symbols are not left to the loading process"
grep -q '^_ZN4Json5Value' <<<"$undefined" || fail "jsoncpp symbols are not left to the loading process"

echo "link contract holds for $plugin"
