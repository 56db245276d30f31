# Sourced: fetches npm packages at pinned versions, each as its tarball from
# the npm registry, checked against its integrity, and unpacked as it is
# (nothing in it is run). The tarballs stay in DEST/tarballs/ (and in npm's
# cache), so that later installs reach no registry; a package already
# unpacked at its pinned version is left alone.
#
#   korvel_fetch_pinned DEST "NAME VERSION INTEGRITY [FOLDER]"...
#
# unpacks each into DEST/FOLDER (FOLDER defaults to NAME).
korvel_fetch_pinned() {
  local dest=$1; shift
  command -v npm >/dev/null || { echo "npm is missing: install the nodejs and npm packages" >&2; return 1; }
  mkdir -p "$dest/tarballs"
  local line name version integrity folder file tarball actual
  for line in "$@"; do
    read -r name version integrity folder <<<"$line"
    folder=${folder:-$name}
    [ "$(cat "$dest/$folder/.korvel-pinned" 2>/dev/null)" = "$name $version $integrity" ] && continue
    # npm pack names @scope/name's tarball scope-name-<version>.tgz.
    file=${name#@}
    tarball="$dest/tarballs/${file//\//-}-$version.tgz"
    if [ ! -f "$tarball" ]; then
      echo "Fetching $name@$version from the npm registry"
      (cd "$dest/tarballs" && npm pack --silent "$name@$version" >/dev/null) || return 1
    fi
    actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
    if [ "$actual" != "$integrity" ]; then
      rm -f "$tarball"
      echo "$name@$version: the tarball's integrity is $actual, not the pinned $integrity" >&2
      return 1
    fi
    rm -rf "${dest:?}/$folder" && mkdir -p "$dest/$folder"
    tar -xzf "$tarball" -C "$dest/$folder" --strip-components=1 --no-same-owner || return 1
    echo "$name $version $integrity" >"$dest/$folder/.korvel-pinned"
  done
}
