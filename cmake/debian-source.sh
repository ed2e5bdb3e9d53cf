# Fetches and unpacks Debian source packages at pinned versions, from the same
# Debian archive the machine installs from, through a private apt state so the
# system's package lists are left alone. Sourced by the dependency scripts.
#
#   debian_source <work folder> <package>=<version>...
#
# Each package ends up unpacked in <work folder>/src/<package>.

debian_source() {
  local work=$1
  shift
  mkdir -p "$work/lists/partial" "$work/src"
  # deb-src entries for the archives the machine already uses.
  local src_list="$work/src.sources"
  : > "$src_list"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    grep -q '^URIs: .*debian' "$f" || continue
    sed 's/^Types: deb$/Types: deb-src/' "$f" >> "$src_list"
    echo >> "$src_list"
  done
  if [ ! -s "$src_list" ] && [ -f /etc/apt/sources.list ]; then
    src_list="$work/src.list"
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > "$src_list"
  fi
  local apt_opts=(-q -o "Dir::Etc::SourceList=$src_list" -o Dir::Etc::SourceParts=/nonexistent
                  -o "Dir::State::Lists=$work/lists")
  echo "-- fetching the sources of $*"
  apt-get "${apt_opts[@]}" update > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; return 1; }
  (cd "$work/src" && apt-get "${apt_opts[@]}" source --download-only "$@" >> "$work/apt.log" 2>&1) ||
    { cat "$work/apt.log"; return 1; }
  # The .dsc files came through apt, which checked them against the archive's
  # signed index; dpkg-source checks the tarballs against them.
  local p name
  for p in "$@"; do
    name=${p%%=*}
    (cd "$work/src" && dpkg-source -x --skip-debianization "${name}"_*.dsc "$name") \
      >> "$work/unpack.log" 2>&1 || { cat "$work/unpack.log"; return 1; }
  done
}
