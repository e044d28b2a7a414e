#!/usr/bin/env bash
# Every QML module the programs import, and every module those modules' own QML files import in
# turn, must come from a package the .deb depends on, directly or through the dependencies of
# those packages. QML modules are loaded when a screen is first built, so neither the build nor
# the linker notices a missing one: the installed program then fails to open its window, or
# crashes when a screen (Qt's own file chooser, say) first appears.
# Usage: qml-imports-packaged.sh SOURCE_DIR PACKAGE...
set -euo pipefail
root=$1
shift
qml_dir=$(qtpaths6 --query QT_INSTALL_QML 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/qml)

declare -A direct=() reachable=()
for package in "$@"; do
  direct[$package]=1
done
# The packages apt installs with the listed ones (hard dependencies only).
while read -r package; do
  reachable[${package%%:*}]=1
done < <(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
  --no-replaces --no-enhances "$@" 2>/dev/null | grep -E '^[a-z0-9]')

# The imports of the QML files under the given folders, leaving out files chosen for other styles
# than Fusion, the one the programs use.
imports_of() {
  find "$@" -name '*.qml' -print |
    awk '!/\/\+[A-Za-z]+\// || /\/\+Fusion\//' |
    xargs -r grep -hoE '^import Qt[A-Za-z0-9.]*' | awk '{print $2}' | sort -u
}

declare -A seen=()
queue=()
while read -r module; do
  queue+=("$module:ours")
done < <(imports_of "$root/app" "$root/extension")
if ((${#queue[@]} == 0)); then
  echo "no QML imports found under $root" >&2
  exit 1
fi

failed=0
while ((${#queue[@]} > 0)); do
  entry=${queue[0]}
  queue=("${queue[@]:1}")
  module=${entry%%:*}
  from=${entry#*:}
  [[ -n "${seen[$module]:-}" ]] && continue
  seen[$module]=1
  dir="$qml_dir/${module//.//}"
  owner=$(dpkg-query -S "$dir/qmldir" 2>/dev/null | head -n1 | cut -d: -f1) || true
  if [[ -z "$owner" ]]; then
    # A module that Qt's own files name but no installed package provides is one the programs
    # never reach: the test suite builds every screen without it.
    if [[ "$from" == ours ]]; then
      echo "QML module $module: $dir/qmldir belongs to no installed package" >&2
      failed=1
    fi
    continue
  fi
  if [[ -z "${direct[$owner]:-}" && -z "${reachable[$owner]:-}" ]]; then
    echo "QML module $module (imported by $from) comes from $owner, which the package does not" \
      "depend on" >&2
    failed=1
  fi
  while read -r next; do
    [[ -n "$next" && -z "${seen[$next]:-}" ]] && queue+=("$next:$module")
  done < <(imports_of "$dir")
done

echo "${#seen[@]} QML modules checked against the package's dependencies"
exit "$failed"
