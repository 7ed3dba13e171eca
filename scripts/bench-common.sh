# Shared by the bench scripts (sourced, not run).

# A loopback TCP port nothing listens on.
free_port() {
  local port
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
  echo "no free port found" >&2
  exit 1
}

# Configures a build of the source tree SRC in BUILD of the type TYPE
# (Release, RelWithDebInfo...) and builds the targets that follow.
native_build() {
  local src=$1 build=$2 type=$3
  shift 3
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE="$type" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target "$@" >/dev/null
}

# The same for 32-bit ARM (RelWithDebInfo, as scripts/cross-armhf builds), with
# the cross toolchain and the native yaml-cpp headers over the armhf library
# (scripts/cross-armhf installs the packages and explains the stand-in).
armhf_build() {
  local src=$1 build=$2
  shift 2
  local triplet=arm-linux-gnueabihf standin soname
  standin=$(cd "$(dirname "$build")" && pwd)/$(basename "$build")/yaml-cpp-standin
  mkdir -p "$standin/lib" "$standin/pkgconfig"
  soname=$(readlink "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/libyaml-cpp.so")
  ln -sfn "/usr/lib/$triplet/$soname" "$standin/lib/libyaml-cpp.so"
  printf 'Name: Yaml-cpp\nDescription: native headers, %s library\nVersion: %s\nLibs: -L%s/lib -lyaml-cpp\nCflags: -I/usr/include\n' \
    "$triplet" "$(dpkg-query -W -f='${Version}' libyaml-cpp-dev | sed 's/+.*//')" "$standin" \
    >"$standin/pkgconfig/yaml-cpp.pc"
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQK_BUILD_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-armhf.cmake" \
    -DQK_EXTRA_PKG_CONFIG_PATH="$standin/pkgconfig" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target "$@" >/dev/null
}
