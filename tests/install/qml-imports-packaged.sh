#!/usr/bin/env bash
# Every QML module the programs import must come from a package the .deb depends on. QML modules
# are loaded when a screen is first built, so neither the build nor the linker notices a missing
# one: the installed program then fails to open its window.
# Usage: qml-imports-packaged.sh SOURCE_DIR PACKAGE...
set -euo pipefail
root=$1
shift
declare -A depends=()
for package in "$@"; do
  depends[$package]=1
done
qml_dir=$(qtpaths6 --query QT_INSTALL_QML 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/qml)

failed=0
checked=0
while read -r module; do
  qmldir="$qml_dir/${module//.//}/qmldir"
  owner=$(dpkg-query -S "$qmldir" 2>/dev/null | head -n1 | cut -d: -f1) || true
  if [[ -z "$owner" ]]; then
    echo "QML module $module: $qmldir belongs to no installed package" >&2
    failed=1
  elif [[ -z "${depends[$owner]:-}" ]]; then
    echo "QML module $module comes from $owner, which the package does not depend on" >&2
    failed=1
  fi
  checked=$((checked + 1))
done < <(grep -rhoE '^import Qt[A-Za-z0-9.]*' "$root/app" "$root/extension" --include='*.qml' |
  awk '{print $2}' | sort -u)

if ((checked == 0)); then
  echo "no QML imports found under $root" >&2
  exit 1
fi
echo "$checked QML modules checked against the package's dependencies"
exit "$failed"
