#!/usr/bin/env bash
# Installs the system packages and builds the third-party libraries that Debian
# does not ship in the form we need (LightGBM for both targets, libcurl and
# GoogleTest for mingw-w64). Results go to a cache folder outside the repo,
# keyed by version; every step leaves a stamp, so a second run takes seconds.
#
#   VELDRIN_DEPS_DIR   cache folder (default ~/.cache/veldrin-deps)
#   VELDRIN_JOBS       parallel build jobs (default: nproc)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
LIGHTGBM_VERSION=4.5.0
LIGHTGBM_SDIST_SHA256=e1cd7baf0318d4e308a26575a63a4635f08df866ad3622a9d8e3d71d9637a1ba
TOOLCHAIN="$REPO_DIR/cmake/mingw-w64-x86_64.cmake"
MINGW_ROOT=/usr/x86_64-w64-mingw32

log() { printf '[deps] %s\n' "$*" >&2; }

# Runs a build step with its output in a log file; shows the log's end when it fails.
quiet() {
  local log_file="$DEPS_DIR/logs/$1.log"
  shift
  mkdir -p "$DEPS_DIR/logs"
  if ! "$@" >"$log_file" 2>&1; then
    log "failed: $*"
    tail -n 60 "$log_file" >&2
    exit 1
  fi
}

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev googletest
  libcurl4-openssl-dev zlib1g-dev libcpp-httplib-dev nlohmann-json3-dev
  python3 python3-pip python3-pefile
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine64 xvfb xauth
  dpkg-dev patch ca-certificates
  imagemagick clang libclang-rt-14-dev libomp-dev
)

# --- System packages ---------------------------------------------------------
install_apt_packages() {
  local missing=()
  local pkg status
  for pkg in "${APT_PACKAGES[@]}"; do
    status="$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)"
    [ "$status" = installed ] || missing+=("$pkg")
  done
  if [ "${#missing[@]}" -eq 0 ]; then
    log "system packages: all present"
    return
  fi
  log "system packages: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -q
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q "${missing[@]}"
}

# --- LightGBM source distribution ---------------------------------------------
LIGHTGBM_SDIST="$DEPS_DIR/src/lightgbm-$LIGHTGBM_VERSION.tar.gz"

fetch_lightgbm_sdist() {
  [ -s "$LIGHTGBM_SDIST" ] && return
  log "downloading the LightGBM $LIGHTGBM_VERSION source distribution"
  local tmp pip_cmd
  tmp="$(mktemp -d)"
  if command -v pip3 >/dev/null 2>&1; then pip_cmd=(pip3); else pip_cmd=(python3 -m pip); fi
  # Only LightGBM itself as source: with --no-binary :all: pip would also
  # build the Python packaging tools it prepares the metadata with from
  # source, which takes minutes.
  "${pip_cmd[@]}" download --quiet --no-binary lightgbm --no-deps \
    --dest "$tmp" "lightgbm==$LIGHTGBM_VERSION"
  echo "$LIGHTGBM_SDIST_SHA256  $tmp/lightgbm-$LIGHTGBM_VERSION.tar.gz" | sha256sum --check --quiet
  mkdir -p "$DEPS_DIR/src"
  mv "$tmp/lightgbm-$LIGHTGBM_VERSION.tar.gz" "$LIGHTGBM_SDIST"
  rm -rf "$tmp"
}

# LightGBM writes build outputs into its source folder, so every build gets a
# private copy of the sources.
lightgbm_private_copy() {
  local dest="$1"
  rm -rf "$dest"
  mkdir -p "$dest"
  tar -xzf "$LIGHTGBM_SDIST" -C "$dest" --strip-components=1
  # The CLI binary is written as <source>/lightgbm, where the sdist keeps its
  # Python package folder of the same name.
  rm -rf "$dest/lightgbm"
}

build_lightgbm_linux() {
  local prefix="$DEPS_DIR/lightgbm-$LIGHTGBM_VERSION-linux"
  if [ -f "$prefix/lib/lib_lightgbm.a" ] && [ -x "$prefix/bin/lightgbm" ] \
     && [ -f "$prefix/include/LightGBM/c_api.h" ]; then
    log "LightGBM $LIGHTGBM_VERSION (Linux): present"
    return
  fi
  fetch_lightgbm_sdist
  log "LightGBM $LIGHTGBM_VERSION (Linux): building"
  local src="$DEPS_DIR/src/lgbm-linux"
  lightgbm_private_copy "$src"
  quiet "$(basename "$src")-configure" cmake -S "$src" -B "$src/build" -G Ninja -Wno-dev \
    -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_STATIC_LIB=ON -DBUILD_CLI=ON -DUSE_OPENMP=ON \
    -DUSE_GPU=OFF -DUSE_CUDA=OFF -DUSE_MPI=OFF -DBUILD_CPP_TEST=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix"
  quiet "$(basename "$src")-build" ninja -C "$src/build" -j "$JOBS" install
  mkdir -p "$prefix/bin"
  install -m 0755 "$src/lightgbm" "$prefix/bin/lightgbm"
}

build_lightgbm_mingw() {
  local prefix="$DEPS_DIR/lightgbm-$LIGHTGBM_VERSION-mingw"
  if [ -f "$prefix/lib/lib_lightgbm.a" ] && [ -f "$prefix/include/LightGBM/c_api.h" ]; then
    log "LightGBM $LIGHTGBM_VERSION (mingw-w64): present"
    return
  fi
  fetch_lightgbm_sdist
  log "LightGBM $LIGHTGBM_VERSION (mingw-w64): building"
  local src="$DEPS_DIR/src/lgbm-mingw"
  lightgbm_private_copy "$src"
  quiet "$(basename "$src")-configure" cmake -S "$src" -B "$src/build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_STATIC_LIB=ON -DBUILD_CLI=OFF -DUSE_OPENMP=OFF \
    -DUSE_GPU=OFF -DUSE_CUDA=OFF -DUSE_MPI=OFF -DBUILD_CPP_TEST=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix"
  quiet "$(basename "$src")-build" ninja -C "$src/build" -j "$JOBS" install
}

# --- libcurl for mingw-w64 ------------------------------------------------------
# Debian ships no mingw libcurl, so it is built from Debian's own source package
# (the newest revision the archive serves), with Debian's patches minus the two
# that turn the tree into the GnuTLS and NSS variants. apt runs on a private
# source list and private package lists, so the system's apt configuration is
# never touched.
fetch_curl_source() {
  local work="$1"
  local apt_dir="$work/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
  # Debian's own archives only: a third-party source that cannot be reached
  # must not stop the build.
  : > "$apt_dir/sources.list"
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n '/debian/s/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >> "$apt_dir/sources.list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    grep -q '^URIs:.*debian' "$f" || continue
    sed 's/^Types:.*/Types: deb-src/' "$f" > "$apt_dir/sources.list.d/$(basename "$f")"
  done
  local apt_opts=(
    -o Dir::Etc::SourceList="$apt_dir/sources.list"
    -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
    -o Dir::State::Lists="$apt_dir/lists"
    -o Dir::Cache="$apt_dir/cache"
    -o APT::Sandbox::User=root
  )
  log "libcurl (mingw-w64): fetching Debian's curl source package"
  quiet curl-source-update apt-get "${apt_opts[@]}" update
  (cd "$work" && quiet curl-source-download apt-get "${apt_opts[@]}" source --download-only curl)
  rm -rf "$apt_dir"
}

build_curl_mingw() {
  local prefix="$DEPS_DIR/curl-mingw"
  if [ -f "$prefix/lib/libcurl.a" ] && [ -f "$prefix/include/curl/curl.h" ]; then
    log "libcurl (mingw-w64): present ($(cat "$prefix/DEBIAN_VERSION" 2>/dev/null || echo unknown))"
    return
  fi
  local work="$DEPS_DIR/src/curl-mingw"
  rm -rf "$work"
  mkdir -p "$work"
  fetch_curl_source "$work"
  local dsc
  dsc="$(ls "$work"/curl_*.dsc | head -n1)"
  local version
  version="$(sed -n 's/^Version: //p' "$dsc")"
  log "libcurl (mingw-w64): building Debian curl $version"
  # apt has checked the files against the signed archive index; dpkg-source's
  # complaint about the unknown signing key of the .dsc itself goes to the log.
  (cd "$work" && quiet curl-source-extract dpkg-source --skip-patches -x "$(basename "$dsc")" tree)
  local tree="$work/tree"
  local patch_name
  mkdir -p "$DEPS_DIR/logs"
  : >"$DEPS_DIR/logs/curl-patches.log"
  while read -r patch_name; do
    case "$patch_name" in
      ''|'#'*) continue ;;
      *_gnutls.patch|*_nss.patch) echo "skipped $patch_name" >>"$DEPS_DIR/logs/curl-patches.log"; continue ;;
    esac
    echo "applied $patch_name" >>"$DEPS_DIR/logs/curl-patches.log"
    patch -d "$tree" -p1 -s < "$tree/debian/patches/$patch_name"
  done < "$tree/debian/patches/series"
  quiet curl-mingw-configure cmake -S "$tree" -B "$work/build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_MBEDTLS=OFF \
    -DCURL_USE_BEARSSL=OFF -DCURL_USE_WOLFSSL=OFF -DCURL_USE_NSS=OFF \
    -DCURL_USE_GSSAPI=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF \
    -DUSE_QUICHE=OFF -DUSE_MSH3=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_ZLIB=ON -DZLIB_INCLUDE_DIR="$MINGW_ROOT/include" \
    -DZLIB_LIBRARY="$MINGW_ROOT/lib/libz.a" \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  quiet curl-mingw-build ninja -C "$work/build" -j "$JOBS" install
  echo "$version" > "$prefix/DEBIAN_VERSION"
  rm -rf "$work"
}

# --- GoogleTest for mingw-w64 -------------------------------------------------
build_googletest_mingw() {
  local version
  version="$(dpkg-query -W -f='${Version}' googletest)"
  version="${version%%-*}"
  local prefix="$DEPS_DIR/googletest-$version-mingw"
  if [ -f "$prefix/lib/libgtest.a" ] && [ -f "$prefix/lib/libgtest_main.a" ]; then
    log "GoogleTest $version (mingw-w64): present"
    ln -sfn "googletest-$version-mingw" "$DEPS_DIR/googletest-mingw"
    return
  fi
  log "GoogleTest $version (mingw-w64): building"
  local work="$DEPS_DIR/src/googletest-mingw"
  rm -rf "$work"
  quiet googletest-mingw-configure cmake -S /usr/src/googletest -B "$work" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF
  quiet googletest-mingw-build ninja -C "$work" -j "$JOBS" install
  rm -rf "$work"
  # A version-free name that the CMake project can find.
  ln -sfn "googletest-$version-mingw" "$DEPS_DIR/googletest-mingw"
}

main() {
  install_apt_packages
  mkdir -p "$DEPS_DIR"
  # Serialise concurrent runs on the same cache.
  exec 9>"$DEPS_DIR/.lock"
  flock 9
  build_lightgbm_linux
  build_lightgbm_mingw
  build_curl_mingw
  build_googletest_mingw
  log "done: $DEPS_DIR"
}

main "$@"
