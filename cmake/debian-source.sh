# Fetches and unpacks Debian source packages at pinned versions, from the same
# Debian archive the machine installs from, through a private apt state so the
# system's package lists are left alone. Sourced by the dependency scripts.
#
#   debian_source <work folder> <package>=<version>...
#
# Each package ends up unpacked in <work folder>/src/<package> with Debian's
# own patch series applied (the security fixes of a stable release live there,
# not in the upstream tarball); the unpacked tree must say it is exactly the
# pinned version and must hold every patch of its series, or the build stops.
# With DEBIAN_SOURCE_DOWNLOADS set, the fetched files are kept in that folder
# and a later call for the same pins fetches nothing.

debian_source() {
  local work=$1
  shift
  # The fetched files are kept in DEBIAN_SOURCE_DOWNLOADS when it is set (one
  # fetch for every target that builds the same pins), else in the work folder.
  local dl=${DEBIAN_SOURCE_DOWNLOADS:-$work/src}
  mkdir -p "$dl" "$work/src"
  local lock
  exec {lock}> "$dl.lock"
  flock "$lock"
  local p name version missing=()
  for p in "$@"; do
    name=${p%%=*}
    version=${p#*=}
    [ -f "$dl/${name}_${version#*:}.dsc" ] || missing+=("$p")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    debian_source_fetch "$dl" "${missing[@]}" || { exec {lock}>&-; return 1; }
  fi
  exec {lock}>&-
  # The .dsc files came through apt, which checked them against the archive's
  # signed index; dpkg-source checks the tarballs against them and applies the
  # patch series.
  for p in "$@"; do
    name=${p%%=*}
    version=${p#*=}
    rm -rf "$work/src/$name"
    (cd "$dl" && dpkg-source -x "${name}_${version#*:}.dsc" "$work/src/$name") \
      >> "$work/unpack.log" 2>&1 || { cat "$work/unpack.log"; return 1; }
    debian_source_check "$work/src/$name" "$name" "$version" || return 1
  done
}

# debian_source_fetch <folder> <package>=<version>...: fetches them into the
# folder, the .dsc files last, so that a .dsc there means its files are there.
debian_source_fetch() {
  local dl=$1
  shift
  local tmp="$dl/fetch.$$"
  rm -rf "$tmp"
  mkdir -p "$tmp/lists/partial"
  # deb-src entries for the archives the machine already uses.
  local src_list="$tmp/src.sources"
  : > "$src_list"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    grep -q '^URIs: .*debian' "$f" || continue
    sed 's/^Types: deb$/Types: deb-src/' "$f" >> "$src_list"
    echo >> "$src_list"
  done
  if [ ! -s "$src_list" ] && [ -f /etc/apt/sources.list ]; then
    src_list="$tmp/src.list"
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > "$src_list"
  fi
  local apt_opts=(-q -o "Dir::Etc::SourceList=$src_list" -o Dir::Etc::SourceParts=/nonexistent
                  -o "Dir::State::Lists=$tmp/lists")
  echo "-- fetching the sources of $*"
  mkdir -p "$tmp/files"
  apt-get "${apt_opts[@]}" update > "$tmp/apt.log" 2>&1 &&
    (cd "$tmp/files" && apt-get "${apt_opts[@]}" source --download-only "$@" >> "$tmp/apt.log" 2>&1) ||
    { cat "$tmp/apt.log"; rm -rf "$tmp"; return 1; }
  find "$tmp/files" -maxdepth 1 -type f ! -name '*.dsc' -exec mv -f {} "$dl/" \;
  find "$tmp/files" -maxdepth 1 -type f -name '*.dsc' -exec mv -f {} "$dl/" \;
  rm -rf "$tmp"
}

# debian_source_check <tree> <package> <version>: the tree is the pinned
# version with its whole patch series applied.
debian_source_check() {
  local tree=$1 name=$2 version=$3 got series applied
  got=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version)
  if [ "$got" != "$version" ]; then
    echo "$name: the unpacked source is $got, not the pinned $version" >&2
    return 1
  fi
  series=$(grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$tree/debian/patches/series" 2>/dev/null |
           awk '{print $1}' || true)
  applied=$(cat "$tree/.pc/applied-patches" 2>/dev/null || true)
  if [ "$series" != "$applied" ]; then
    echo "$name $version: Debian's patch series is not fully applied" >&2
    return 1
  fi
  echo "-- $name $version with $(printf '%s' "$series" | grep -c . || true) Debian patches"
}
