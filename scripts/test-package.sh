#!/usr/bin/env bash
# Builds the Debian packages with the release preset and checks them: lintian, the
# desktop entry (desktop-file-validate) and the AppStream metadata (appstreamcli),
# the file list against packaging/<package>.files, the version, the computed
# dependencies, stripped binaries, icon sizes, the manual pages (against the tool's
# --help) and the bash completion.
#   test-package.sh               build with the release preset, then check
#   test-package.sh BUILD_DIR     check the packages already made in BUILD_DIR
# Installing the package into a clean Debian root is scripts/test-package-install.sh.
set -uo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

if [ $# -ge 1 ]; then
  build=$(cd "$1" && pwd)
else
  bash scripts/install-deps.sh || exit 1
  JOBS="${JOBS:-2}"
  cmake --preset release >/dev/null || exit 1
  cmake --build --preset release -j "$JOBS" --target package || exit 1
  build=$source_dir/build/release
fi

failures=0
check() {  # description, then a command that must succeed
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "test-package: no project version in $build/CMakeCache.txt" >&2; exit 1; }
app_deb=$build/solvane_${version}_amd64.deb
server_deb=$build/solvane-server_${version}_amd64.deb
has_server=no
[ -n "$(find "$build" -path "$build/_CPack_Packages" -prune -o -type f -name solvane-server -perm -u+x -print)" ] &&
  has_server=yes
check "solvane_${version}_amd64.deb was made" test -s "$app_deb"
[ -s "$app_deb" ] || exit 1
if [ "$has_server" = yes ]; then
  check "solvane-server_${version}_amd64.deb was made" test -s "$server_deb"
else
  check "no server package without a solvane-server target" test ! -e "$server_deb"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- lintian, on every package made ---------------------------------------------------
debs=("$app_deb")
[ -s "$server_deb" ] && debs+=("$server_deb")
echo "--- lintian ${debs[*]##*/}"
lintian --fail-on error --display-level '>=info' "${debs[@]}" 2>&1 | grep -v 'running with root privileges'
check "lintian finds no error" test "${PIPESTATUS[0]}" = 0

# --- one package: its control fields, files and contents ------------------------------
check_files() {  # deb, expected list
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}' | sort >"$work/actual.files"
  sort "$2" >"$work/expected.files"
  if ! diff -u "$work/expected.files" "$work/actual.files"; then return 1; fi
}

# Every library the binaries load must come from a package named in Depends.
check_depends() {  # deb, unpacked root
  local depends missing="" lib path owner
  # Package names of Depends, alternatives included, one a line.
  depends=$(dpkg-deb -f "$1" Depends | tr ',|' '\n\n' | sed 's/(.*//; s/[[:space:]]//g')
  for binary in "$2"/usr/bin/*; do
    for lib in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      path=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64/ {print $NF; exit}')
      owner=$(dpkg-query -S "$path" 2>/dev/null || dpkg-query -S "$(readlink -f "$path")" 2>/dev/null)
      owner=${owner%%:*}
      if [ -z "$owner" ] || ! grep -qxF "$owner" <<<"$depends"; then missing+=" $lib(${owner:-unowned})"; fi
    done
  done
  [ -z "$missing" ] || { echo "  not in Depends:$missing"; return 1; }
}

stripped() {  # every ELF file has no symbol table
  local f
  for f in "$@"; do readelf -S "$f" | grep -q '\.symtab' && { echo "  $f has a symbol table"; return 1; }; done
  return 0
}

root=$work/solvane
dpkg-deb -x "$app_deb" "$root"
echo "--- solvane: $(dpkg-deb -f "$app_deb" Package) $(dpkg-deb -f "$app_deb" Version)"
echo "Depends: $(dpkg-deb -f "$app_deb" Depends)"
check "package version is the project's ($version)" test "$(dpkg-deb -f "$app_deb" Version)" = "$version"
check "file list matches packaging/solvane.files" check_files "$app_deb" packaging/solvane.files
check "Depends names the package of every library the binaries load" check_depends "$app_deb" "$root"
check "binaries are stripped" stripped "$root"/usr/bin/*
check "solvane-cli --version prints $version" test "$("$root/usr/bin/solvane-cli" --version)" = "$version"

# --- desktop entry and AppStream metadata ----------------------------------------------
entry=$root/usr/share/applications/app.solvane.desktop.desktop
metainfo=$root/usr/share/metainfo/app.solvane.desktop.metainfo.xml
echo "--- desktop-file-validate app.solvane.desktop.desktop"
desktop-file-validate "$entry"
check "desktop-file-validate passes" test $? = 0
echo "--- appstreamcli validate --no-net app.solvane.desktop.metainfo.xml"
appstreamcli validate --no-net "$metainfo"
check "appstreamcli validate passes" test $? = 0
entry_key() { sed -n "s/^$1=//p" "$entry"; }
check "the entry's Exec and TryExec are installed binaries" \
  test -x "$root/usr/bin/$(entry_key Exec)" -a -x "$root/usr/bin/$(entry_key TryExec)"
check "the entry's icon is installed in every size" \
  test "$(find "$root/usr/share/icons/hicolor" -name "$(entry_key Icon).*" | wc -l)" = 4
check "the metainfo's newest release is $version" \
  grep -q "<release version=\"$version\"" <(grep -m1 '<release ' "$metainfo")
for size in 32 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/app.solvane.desktop.png
  check "icon ${size}x${size} is $size x $size" test "$(identify -format '%w x %h' "$png")" = "$size x $size"
done
check "the repository keeps the window screenshot" test -s docs/screenshots/main-window.png

# --- manual pages ------------------------------------------------------------------------
for page in "$root"/usr/share/man/man1/*.gz; do
  name=$(basename "$page" .1.gz)
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  check "man $name renders without warnings${warnings:+: $warnings}" test -z "$warnings"
  check "man $name names version $version" grep -q "^\.TH .*\"Solvane $version\"" <(zcat "$page")
done
# Every command and option that solvane-cli --help shows is in its manual page.
man_text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$root/usr/share/man/man1/solvane-cli.1.gz" 2>/dev/null)
undocumented=""
for word in $("$root/usr/bin/solvane-cli" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u) \
            classify resolve bulk invoke resolve_local resolve_local_bulk; do
  grep -qF -- "$word" <<<"$man_text" || undocumented+=" $word"
done
check "solvane-cli(1) documents every command and option of --help${undocumented:+ (missing:$undocumented)}" \
  test -z "$undocumented"

# --- bash completion ---------------------------------------------------------------------
completion=$root/usr/share/bash-completion/completions/solvane-cli
mkdir -p "$work/cwd/sub" && touch "$work/cwd/links.txt" "$work/cwd/out.xls"
complete_line() {  # the command line up to the cursor; prints the completions
  (cd "$work/cwd" && bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    COMP_LINE=$2
    COMP_POINT=${#COMP_LINE}
    read -ra COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _solvane_cli solvane-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$1" | sort | tr '\n' ' ' | sed 's/ $//')
}
# line | exactly the completions expected
while IFS='|' read -r line expected; do
  got=$(complete_line "$line")
  mismatch=""
  [ "$got" = "$expected" ] || mismatch=" (got '$got')"
  check "completion of '$line' is '$expected'$mismatch" test -z "$mismatch"
done <<'EOF'
solvane-cli |--help --version bulk classify invoke resolve
solvane-cli re|resolve
solvane-cli classify --|-- --json-lines
solvane-cli resolve --f|--fallback
solvane-cli resolve --json --s|--service-origin
solvane-cli resolve -- --|
solvane-cli resolve --cacert l|links.txt
solvane-cli bulk |links.txt out.xls sub
solvane-cli bulk --j|--json
solvane-cli bulk links.txt --csv |links.txt out.xls sub
solvane-cli bulk --xls o|out.xls
solvane-cli bulk --timeout |
solvane-cli invoke |resolve resolve_local resolve_local_bulk
solvane-cli invoke --timeout 5 resolve_local_b|resolve_local_bulk
solvane-cli invoke resolve_local |
EOF

# --- the server package -------------------------------------------------------------------
if [ -s "$server_deb" ]; then
  sroot=$work/server
  dpkg-deb -x "$server_deb" "$sroot"
  dpkg-deb -e "$server_deb" "$work/server-control"
  echo "--- solvane-server: Depends: $(dpkg-deb -f "$server_deb" Depends)"
  check "server package version is $version" test "$(dpkg-deb -f "$server_deb" Version)" = "$version"
  check "server file list matches packaging/solvane-server.files" \
    check_files "$server_deb" packaging/solvane-server.files
  check "server Depends names the package of every library it loads" check_depends "$server_deb" "$sroot"
  check "server Depends has adduser" grep -q 'adduser' <(dpkg-deb -f "$server_deb" Depends)
  check "server binary is stripped" stripped "$sroot"/usr/bin/*
  check "/etc/default/solvane-server is a conffile" \
    grep -qx /etc/default/solvane-server "$work/server-control/conffiles"
  check "postinst creates the system user solvane-server" \
    grep -q 'adduser --system.* solvane-server' <(tr -d '\\\n' <"$work/server-control/postinst")
  check "the unit runs as solvane-server" \
    grep -q '^User=solvane-server' "$sroot/usr/lib/systemd/system/solvane-server.service"
fi

if [ "$failures" -ne 0 ]; then
  echo "test-package: $failures check(s) failed"
  exit 1
fi
echo "test-package: all checks passed"
