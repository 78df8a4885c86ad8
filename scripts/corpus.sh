#!/usr/bin/env bash
# Gathers the training corpus of the demonstration model: PE files taken from
# Debian packages (downloaded and unpacked, never installed) and harmless
# look-alike samples built here with mingw-w64. Nothing in the corpus is ever
# executed.
#
#   VELDRIN_CORPUS_DIR   cache folder (default ~/.cache/veldrin-corpus)
#
# Result, in the cache folder:
#   benign/<sha256>, malicious/<sha256>   one file per distinct content
#   manifest.tsv                          sha256, label, source, path inside it
#   packages.tsv                          Debian package versions used
#   tools.tsv                             compilers that built the samples
#
# The package set is fixed and the lists are sorted, so the corpus depends only
# on the Debian versions served (recorded in packages.tsv) and the compilers
# (recorded in tools.tsv). A second run reuses the downloads, the unpacked
# trees and the built samples.
set -euo pipefail

REPO_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CORPUS_DIR="${VELDRIN_CORPUS_DIR:-$HOME/.cache/veldrin-corpus}"
PYTHON=/usr/bin/python3
export LC_ALL=C

log() { printf '[corpus] %s\n' "$*" >&2; }

# Packages that ship Windows PE files: Wine's PE libraries and programs, the
# mingw-w64 runtime and cross-built libraries, installer stubs, EFI loaders
# and tools, .NET assemblies, and script launchers.
BENIGN_PACKAGES=(
  fwupd-amd64-signed
  gcc-mingw-w64-i686-posix-runtime
  gcc-mingw-w64-i686-win32-runtime
  gcc-mingw-w64-x86-64-posix-runtime
  gcc-mingw-w64-x86-64-win32-runtime
  gdb-mingw-w64-target
  grub-efi-amd64-bin
  grub-efi-amd64-signed
  grub-efi-ia32-bin
  ipxe
  libassuan-mingw-w64-dev
  libgcrypt-mingw-w64-dev
  libgpg-error-mingw-w64-dev
  libksba-mingw-w64-dev
  libmono-corlib4.5-dll
  libmono-system-core4.0-cil
  libmono-system-data4.0-cil
  libmono-system-windows-forms4.0-cil
  libmono-system-xml4.0-cil
  libmono-system4.0-cil
  libnpth-mingw-w64-dev
  libwine
  libz-mingw-w64
  memtest86+
  mingw-w64-i686-dev
  mingw-w64-x86-64-dev
  mono-mcs
  nsis-common
  python3-distlib
  refind
  shim-helpers-amd64-signed
  shim-signed
  shim-unsigned
  syslinux-efi
  systemd-boot-efi
  win32-loader
)

# Anti-virus test files: harmless programs that scanners are built to flag,
# packed many ways.
MALICIOUS_PACKAGES=(
  clamav-testfiles
)

DEB_DIR="$CORPUS_DIR/debs"
UNPACK_DIR="$CORPUS_DIR/unpacked"
mkdir -p "$DEB_DIR" "$UNPACK_DIR"

ALL_PACKAGES=("${BENIGN_PACKAGES[@]}" "${MALICIOUS_PACKAGES[@]}")

# --- Download ------------------------------------------------------------------
# The archive file name that 'apt-get download' gives each package's candidate
# version (an epoch's colon written as %3a), from the local package lists; only
# missing files are fetched.
declare -A DEB_FILE
resolve_packages() {
  DEB_FILE=()
  local pkg version arch
  while IFS=$'\t' read -r pkg version arch; do
    DEB_FILE[$pkg]="${pkg}_${version//:/%3a}_${arch}.deb"
  done < <(apt-cache show --no-all-versions "${ALL_PACKAGES[@]}" 2>/dev/null \
             | awk '/^Package: /{p=$2} /^Version: /{v=$2} /^Architecture: /{a=$2}
                    /^$/{if (p != "") print p "\t" v "\t" a; p=""}
                    END{if (p != "") print p "\t" v "\t" a}')
  local unknown=()
  for pkg in "${ALL_PACKAGES[@]}"; do
    [ -n "${DEB_FILE[$pkg]:-}" ] || unknown+=("$pkg")
  done
  UNKNOWN=("${unknown[@]}")
}

resolve_packages
if [ "${#UNKNOWN[@]}" -gt 0 ] && [ "$(id -u)" -eq 0 ]; then
  # A machine whose package lists were never fetched knows none of them.
  log "refreshing the package lists (unknown: ${UNKNOWN[*]})"
  apt-get update -q >/dev/null
  resolve_packages
fi
if [ "${#UNKNOWN[@]}" -gt 0 ]; then
  log "packages not known to apt: ${UNKNOWN[*]} (run 'apt-get update' first)"
  exit 1
fi

missing=()
for pkg in "${ALL_PACKAGES[@]}"; do
  [ -s "$DEB_DIR/${DEB_FILE[$pkg]}" ] || missing+=("$pkg")
done

if [ "${#missing[@]}" -gt 0 ]; then
  log "downloading ${#missing[@]} package(s)"
  # The cache folder may sit where apt's sandbox user cannot write.
  (cd "$DEB_DIR" && apt-get -q -o APT::Sandbox::User=root download "${missing[@]}" >/dev/null)
fi

# Only the newest version of each package is kept.
declare -A WANTED
for pkg in "${ALL_PACKAGES[@]}"; do WANTED[${DEB_FILE[$pkg]}]=1; done
for deb in "$DEB_DIR"/*.deb; do
  [ -e "$deb" ] || continue
  [ -n "${WANTED[$(basename "$deb")]:-}" ] || rm -f -- "$deb"
done

# --- Unpack --------------------------------------------------------------------
# Each package is unpacked into its own folder; a stamp names the archive it
# came from, so a new version is unpacked afresh.
for pkg in "${ALL_PACKAGES[@]}"; do
  deb="${DEB_FILE[$pkg]}"
  dest="$UNPACK_DIR/$pkg"
  if [ "$(cat "$dest.stamp" 2>/dev/null || true)" != "$deb" ]; then
    log "unpacking $deb"
    rm -rf -- "$dest" "$dest.stamp"
    mkdir -p "$dest"
    dpkg-deb -x "$DEB_DIR/$deb" "$dest"
    printf '%s\n' "$deb" > "$dest.stamp"
  fi
done

{
  printf 'package\tversion\tlabel\tarchive\tsha256\n'
  for pkg in "${ALL_PACKAGES[@]}"; do
    deb="${DEB_FILE[$pkg]}"
    label=benign
    for m in "${MALICIOUS_PACKAGES[@]}"; do [ "$m" = "$pkg" ] && label=malicious; done
    printf '%s\t%s\t%s\t%s\t%s\n' "$pkg" "$(dpkg-deb -f "$DEB_DIR/$deb" Version)" "$label" \
      "$deb" "$(sha256sum "$DEB_DIR/$deb" | cut -d' ' -f1)"
  done | sort
} > "$CORPUS_DIR/packages.tsv.new"
mv "$CORPUS_DIR/packages.tsv.new" "$CORPUS_DIR/packages.tsv"

# --- Built samples and the labelled folders ------------------------------------
"$PYTHON" "$REPO_DIR/scripts/corpus_samples.py" generate --out "$CORPUS_DIR/generated" \
  --tools "$CORPUS_DIR/tools.tsv"
"$PYTHON" "$REPO_DIR/scripts/corpus_samples.py" assemble --corpus "$CORPUS_DIR" \
  --benign "${BENIGN_PACKAGES[@]}" --malicious "${MALICIOUS_PACKAGES[@]}"
