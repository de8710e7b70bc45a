# Sourced by the fetch scripts: one package tarball from the npm registry, kept in a cache
# folder and checked against its sha256 before anything is taken out of it.
#
#   fetch_npm_tarball TOOL PACKAGE VERSION SHA256 CACHE
# Prints the path of the checked tarball in CACHE, and nothing else on standard output. Downloads it when it is missing or does
# not match; a tarball that still does not match is deleted, and the call fails. TOOL names
# the calling script in messages.
fetch_npm_tarball() {
  local tool="$1" package="$2" version="$3" sha256="$4" cache="$5"
  local tarball="$cache/$package-$version.tgz"
  mkdir -p "$cache"
  if [ ! -f "$tarball" ] || ! echo "$sha256  $tarball" | sha256sum -c --quiet - >/dev/null 2>&1; then
    echo "$tool: downloading $package@$version" >&2
    local tmp
    tmp="$(mktemp -d)"
    if ! (cd "$tmp" && npm pack --silent "$package@$version" >/dev/null); then
      rm -rf "$tmp"
      echo "$tool: could not download $package@$version" >&2
      return 1
    fi
    mv "$tmp/$package-$version.tgz" "$tarball"
    rm -rf "$tmp"
  fi
  if ! echo "$sha256  $tarball" | sha256sum -c --quiet - >&2; then
    echo "$tool: checksum mismatch for $tarball" >&2
    rm -f "$tarball"
    return 1
  fi
  echo "$tarball"
}
