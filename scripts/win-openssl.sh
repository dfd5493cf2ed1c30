#!/usr/bin/env bash
# OpenSSL for the Windows test tree. Debian ships no OpenSSL for MinGW, so its
# source package (the one the release's main suite serves: the security
# suite's source files may be missing from the mirror) is fetched with apt and
# only the libraries are cross-built. The result is kept outside the checkout,
# one directory per version, so that a machine builds it once:
#   DIR/include/openssl/*.h, DIR/lib/lib{ssl,crypto}.dll.a, DIR/bin/*.dll
#
#   scripts/win-openssl.sh         build when missing, print how long it took
#   scripts/win-openssl.sh --dir   print DIR only (builds nothing); fails,
#                                  naming a missing file, without a whole build
#
# Both read the version from the same private, freshly updated source list
# (the machine's own lists may be older than the mirror, whose main suite
# keeps only the latest point release), so they name the same DIR. A cache
# that already holds the built libraries is used even when it is read-only.
#
# TWIN_OPENSSL_CACHE overrides the cache's parent directory; JOBS the make
# jobs (default: the usable cores, or the slots of the make jobserver it runs
# under).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

want_dir=""
[ "${1:-}" = "--dir" ] && want_dir=1

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || { echo "win-openssl: no release codename in /etc/os-release" >&2; exit 1; }

# A private apt list with the deb-src line of the machine's own mirror, so
# that the machine's apt configuration stays as it was. It lives in a
# temporary directory: the cache may be read-only.
lists=$(mktemp -d "${TMPDIR:-/tmp}/twin-openssl-apt.XXXXXX")
trap 'rm -rf "$lists"' EXIT
trap 'exit 1' INT TERM HUP  # so that the EXIT trap cleans up
mirror=$(apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 'Created-By: Packages' 2>/dev/null |
  awk -v c="$codename" '$1 == c { print $2; exit }')
mirror=${mirror:-http://deb.debian.org/debian/}
signed=""
[ -f /usr/share/keyrings/debian-archive-keyring.gpg ] &&
  signed="[signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] "
mkdir -p "$lists/lists/partial"
echo "deb-src $signed$mirror $codename main" >"$lists/sources.list"
apt_private=(-o "Dir::Etc::SourceList=$lists/sources.list" -o "Dir::Etc::SourceParts=$lists/none"
  -o "Dir::State::Lists=$lists/lists" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
  -o "APT::Sandbox::User=root")
apt-get "${apt_private[@]}" update -qq </dev/null >&2 ||
  { echo "win-openssl: cannot update the source list of $mirror" >&2; exit 1; }
version=$(apt-cache "${apt_private[@]}" showsrc --only-source openssl 2>/dev/null |
  awk '/^Version: / { print $2; exit }')
[ -n "$version" ] || { echo "win-openssl: no openssl source in $codename/main of $mirror" >&2; exit 1; }

# missing DIR: the first file of a build that DIR lacks (status 0), or
# nothing (status 1) when the build is whole.
missing() {
  local f
  for f in bin/libssl-3-x64.dll bin/libcrypto-3-x64.dll lib/libssl.dll.a lib/libcrypto.dll.a include/openssl/ssl.h; do
    [ -f "$1/$f" ] || { echo "$f"; return 0; }
  done
  return 1
}
built() { ! missing "$1" >/dev/null; }

# The cache: the one named, or the machine's; where that holds no build and
# cannot be written, the user's own (HOME may be unset: then a directory of
# this user's under TMPDIR).
parent=${TWIN_OPENSSL_CACHE:-/var/cache/twinctl}
name="openssl-mingw64-$version"
user_cache=${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}
user_cache=${user_cache:-${TMPDIR:-/tmp}/twinctl-cache-$(id -u)}/twinctl
if ! built "$parent/$name" && { ! mkdir -p "$parent" 2>/dev/null || [ ! -w "$parent" ]; }; then
  parent=$user_cache
fi
dir="$parent/$name"
if [ -n "$want_dir" ]; then
  if f=$(missing "$dir"); then echo "win-openssl: $dir has no $f" >&2; exit 1; fi
  echo "$dir"; exit 0
fi

if built "$dir"; then
  echo "OpenSSL $version for Windows: cached in $dir"
  exit 0
fi

ensure_packages dpkg-dev perl make g++-mingw-w64-x86-64 || { echo "win-openssl: package install failed" >&2; exit 1; }
mkdir -p "$parent"
# Two runs at once build it once.
exec 9>"$parent/.openssl-mingw64.lock"
flock 9
if built "$dir"; then echo "OpenSSL $version for Windows: cached in $dir"; exit 0; fi

t0=$SECONDS
work=$(mktemp -d "$parent/.openssl-build.XXXXXX")
trap 'rm -rf "$work" "$lists"' EXIT
mkdir -p "$work/src"
echo "== OpenSSL $version for Windows: fetching the source from $mirror"
(cd "$work/src" && apt-get "${apt_private[@]}" source -qq --only-source "openssl=$version" </dev/null >/dev/null)
src=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -n 1)
[ -n "$src" ] || { echo "win-openssl: the source did not unpack" >&2; exit 1; }

echo "== OpenSSL $version for Windows: building the libraries"
(
  cd "$src"
  ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- no-tests shared >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; exit 1; }
  # The two DLLs and their import libraries only: `build_libs` compiles
  # every source a second time for the static libraries, which nothing here
  # links.
  j=${JOBS:+-j$JOBS}
  j=${j:-$(make_jobs)}
  { make $j build_generated &&
    make $j libcrypto-3-x64.dll libssl-3-x64.dll; } >"$work/make.log" 2>&1 ||
    { tail -n 60 "$work/make.log"; exit 1; }
)

stage="$work/out"
mkdir -p "$stage/include" "$stage/lib" "$stage/bin"
cp -r "$src/include/openssl" "$stage/include/"
cp "$src/libssl.dll.a" "$src/libcrypto.dll.a" "$stage/lib/"
cp "$src"/libssl-3-x64.dll "$src"/libcrypto-3-x64.dll "$stage/bin/"
echo "$version" >"$stage/VERSION"
rm -rf "$dir"
mv "$stage" "$dir"
echo "OpenSSL $version for Windows: built in $((SECONDS - t0)) s into $dir"
