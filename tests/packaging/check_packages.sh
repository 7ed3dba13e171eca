#!/usr/bin/env bash
# Builds the Debian packages of a built tree with cpack, then checks each one:
# its name and architecture, exactly the files it installs, that its programs
# are built for that architecture, the packages it depends on and that
# docs/arm.md lists exactly those; with the tools, on the build machine, the
# unpacked drvhost runs the installed example site as it is.
set -euo pipefail
usage="usage: check_packages.sh BUILD_DIR PLUGIN_FILE EXAMPLES_DIR with-tools|without-tools"
build=${1:?$usage}
plugin=${2:?$usage}
examples=${3:?$usage}
tools=${4:?$usage}
here=$(cd "$(dirname "$0")" && pwd)
fail() {
  echo "packages: $*" >&2
  exit 1
}

# The architecture the packages must carry follows from the built plug-in.
machine=$(readelf -h "$plugin" | sed -n 's/^ *Machine: *//p')
case "$machine" in
  ARM) arch=armhf ;;
  "Advanced Micro Devices X86-64") arch=amd64 ;;
  *) fail "no Debian architecture known for machine '$machine'" ;;
esac

out="$build/packages"
rm -rf "$out"
log=$(cpack --config "$build/CPackConfig.cmake" -B "$out" 2>&1) || fail "cpack failed:
$log"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The one file of package NAME for this architecture.
package_file() {
  local files
  files=("$out/$1"_*_"$arch".deb)
  if [ ${#files[@]} -ne 1 ] || [ ! -f "${files[0]}" ]; then
    fail "no single $1 package for $arch in $out"
  fi
  echo "${files[0]}"
}

# Checks the control fields and ownership, and unpacks the package into the work folder.
unpack() {
  local deb=$1 name=$2
  [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || fail "$deb: Package is not $name"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb: Architecture is not $arch"
  [ -z "$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')" ] || fail "$deb: entries not owned by root"
  mkdir -p "$work/$name"
  dpkg-deb -x "$deb" "$work/$name"
}

# Files and links the package installs, one absolute path a line, sorted.
installed_paths() {
  (cd "$work/$1" && find . ! -type d | sed 's|^\.||' | LC_ALL=C sort)
}

expect_paths() {
  local name=$1 expected=$2 actual
  actual=$(installed_paths "$name")
  [ "$actual" = "$expected" ] || fail "$name installs
$actual
instead of
$expected"
}

# Names of the packages in the Depends field, versions and alternatives dropped.
depends_names() {
  dpkg-deb -f "$1" Depends | sed 's/[,|]/\n/g' | sed 's/(.*//; s/[[:space:]]//g; /^$/d' | sort -u
}

expect_depends() {
  local deb=$1 names pattern
  shift
  names=$(depends_names "$deb")
  for pattern in "$@"; do
    grep -qE "^$pattern" <<<"$names" || fail "$deb: Depends lacks $pattern:
$(dpkg-deb -f "$deb" Depends)"
  done
}

# The Depends names docs/arm.md gives for package NAME: the backquoted names
# in the last column of its row of the packages table.
documented_depends() {
  awk -F'|' -v row="\`$1\`" '$2 ~ "^ *" row { print $(NF - 1) }' "$here/../../docs/arm.md" |
    grep -oE '`[a-z0-9][a-z0-9.+-]*`' | tr -d '`' | sort -u
}

expect_documented_depends() {
  local deb=$1 name=$2 documented actual
  documented=$(documented_depends "$name")
  actual=$(depends_names "$deb")
  [ "$documented" = "$actual" ] || fail "docs/arm.md gives $name the Depends
$documented
instead of
$actual"
}

expect_machine() {
  local file=$1
  [ "$(readelf -h "$file" | sed -n 's/^ *Machine: *//p')" = "$machine" ] ||
    fail "$file is not built for $machine"
}

# The plug-in package: the plug-in and its member description in the host's
# plug-in folder, and the examples.
plugin_deb=$(package_file qk52v-dr)
unpack "$plugin_deb" qk52v-dr
expected=$({
  echo /usr/lib/smd/plugins/qk52v_dr.so
  echo /usr/lib/smd/plugins/qk52v_dr.members.yaml
  if [ -d "$examples" ]; then
    (cd "$examples" && find . -type f ! -name '*.so' | sed 's|^\.|/usr/share/qk52v-dr/examples|')
    echo /usr/share/qk52v-dr/examples/qk52v_dr.so
  fi
} | LC_ALL=C sort)
expect_paths qk52v-dr "$expected"
# The example site names the plug-in beside itself: a link to the installed one.
if [ -d "$examples" ]; then
  [ "$(cd "$work/qk52v-dr/usr/share/qk52v-dr/examples" && readlink -f qk52v_dr.so)" = \
    "$(readlink -f "$work/qk52v-dr/usr/lib/smd/plugins/qk52v_dr.so")" ] ||
    fail "the examples' qk52v_dr.so does not lead to the packaged plug-in"
fi
packaged_plugin="$work/qk52v-dr/usr/lib/smd/plugins/qk52v_dr.so"
expect_machine "$packaged_plugin"
"$here/../link/check_link_contract.sh" "$packaged_plugin" >/dev/null
expect_depends "$plugin_deb" 'libc6$' 'libstdc\+\+6$'
# Host framework, jsoncpp and yaml-cpp come from the loading process.
if depends_names "$plugin_deb" | grep -qE 'jsoncpp|yaml|modbus|sqlite|boost|qk52v'; then
  fail "$plugin_deb depends on what the host supplies: $(dpkg-deb -f "$plugin_deb" Depends)"
fi
expect_documented_depends "$plugin_deb" qk52v-dr

# The tools package, only when the tools are built.
if [ "$tools" = with-tools ]; then
  tools_deb=$(package_file qk52v-tools)
  unpack "$tools_deb" qk52v-tools
  expect_paths qk52v-tools "$(printf '%s\n' /usr/bin/drvhost /usr/bin/qk52v-sim \
    /usr/lib/qk52v-tools/libsmdhost.so.1 /usr/lib/systemd/system/drvhost-site@.service \
    /usr/lib/systemd/system/drvhost@.service)"
  # The pages' Chart.js is Debian's, compiled in from libjs-chart.js.
  expect_depends "$tools_deb" 'libjs-chart\.js$'
  for program in usr/bin/drvhost usr/bin/qk52v-sim usr/lib/qk52v-tools/libsmdhost.so.1; do
    expect_machine "$work/qk52v-tools/$program"
  done
  # drvhost finds the packaged host runtime through its run path.
  runpath=$(readelf -d "$work/qk52v-tools/usr/bin/drvhost" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ -f "$work/qk52v-tools/usr/bin/${runpath#\$ORIGIN/}/libsmdhost.so.1" ] ||
    fail "drvhost's run path '$runpath' does not lead to the packaged libsmdhost.so.1"
  # The units as systemd reads them, each as an instance, where systemd-analyze
  # is at hand. Outside an installed system the one thing it may report is the
  # absent /usr/bin/drvhost.
  if command -v systemd-analyze >/dev/null; then
    for unit in drvhost@ drvhost-site@; do
      cp "$work/qk52v-tools/usr/lib/systemd/system/$unit.service" "$work/${unit}north.service"
      report=$(systemd-analyze verify "$work/${unit}north.service" 2>&1 |
        grep -v 'Command /usr/bin/drvhost is not executable' || true)
      [ -z "$report" ] || fail "$unit.service: $report"
    done
  else
    echo "packages: systemd-analyze is not installed: the systemd units are not verified" >&2
  fi
  expect_depends "$tools_deb" 'libc6$' 'libstdc\+\+6$' 'libjsoncpp' 'libyaml-cpp' 'libmodbus' \
    'libsqlite3'
  expect_documented_depends "$tools_deb" qk52v-tools
  # The installed example site, run as the site file's page shows, by the
  # packaged drvhost and plug-in (unpacked: installing needs root). Only on
  # the build machine: the armhf programs would need the emulator's loader.
  if [ -d "$examples" ] && [ "$arch" = "$(dpkg --print-architecture)" ]; then
    site="$work/qk52v-dr/usr/share/qk52v-dr/examples/site.yaml"
    if ! report=$(timeout 60 "$work/qk52v-tools/usr/bin/drvhost" --site "$site" --cycles 1 \
      2>&1 >/dev/null); then
      fail "the installed example site does not run: $report"
    fi
    ! grep -q "has no signal map" <<<"$report" || fail "the installed example site: $report"
  fi
else
  [ -z "$(ls "$out"/qk52v-tools_* 2>/dev/null)" ] || fail "a tools package was built without the tools"
fi

for deb in "$out"/*.deb; do
  case "$(basename "$deb")" in
    qk52v-dr_* | qk52v-tools_*) ;;
    *) fail "unexpected package $deb" ;;
  esac
done
for deb in "$out"/*.deb; do
  echo "$(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
done
