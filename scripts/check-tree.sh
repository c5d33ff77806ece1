#!/usr/bin/env bash
# Checks of the tree's shape that the compiler does not make:
#  - no strong symbol is defined twice among the static libraries (the linker
#    would quietly take the first one it meets);
#  - no section page includes another page's header, and no page or dialog
#    reaches the main window through the global frmMain (they tell the
#    window by signals; only the main window's own units name it);
#  - no invokeMethod names a method by a string (a rename would break it
#    with no compile error);
#  - no field kind's type name is written outside the kinds' table.
# Usage: scripts/check-tree.sh [build folder]
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
status=0

libs=("$build"/lib/*.a)
if [ -e "${libs[0]}" ]; then
  twice=$(nm -A --defined-only "${libs[@]}" 2>/dev/null |
    awk '$2 ~ /^[TDBR]$/ { split($1, at, ":"); print $3 "\t" at[1] ":" at[2] }' |
    sort | awk -F'\t' '$1 == last { if (!shown) print last "\t" where; print last "\t" $2; shown = 1; next }
                       { last = $1; where = $2; shown = 0 }')
  if [ -n "$twice" ]; then
    echo "Strong symbols defined more than once:"
    echo "$twice"
    status=1
  fi
else
  echo "No static libraries under $build/lib" >&2
  status=1
fi

cd "$here"
pages=$(ls workspace/pages/Ufme*.h | xargs -n1 basename | sed 's/\.h$//' | grep -v -e '^UfmeSection$' -e '^UfmeCommon$')
for page in $pages; do
  for f in workspace/pages/$page.h workspace/pages/$page.cpp; do
    [ -f "$f" ] || continue
    for other in $pages; do
      [ "$other" = "$page" ] && continue
      if grep -n "#include \"$other.h\"" "$f"; then
        echo "$f includes another page's header ($other.h)"
        status=1
      fi
    done
    if grep -nw 'frmMain' "$f"; then
      echo "$f names the main window's global"
      status=1
    fi
  done
done

# Nor does any other window or dialog: only the main window's own units name it.
for f in $(find workspace reports -name '*.cpp' -o -name '*.h' | grep -v -e '^workspace/mainwindow/UfrmMain' -e '^workspace/pages/'); do
  if grep -nw 'frmMain' "$f"; then
    echo "$f names the main window's global"
    status=1
  fi
done

if grep -rnE 'invokeMethod\([^;]*,[[:space:]]*"' --include='*.cpp' --include='*.h' \
    foundation platform controls core workspace reports mailer peers programs tests bench; then
  echo "invokeMethod by a method name in a string (above)"
  status=1
fi

# A field kind is told in one place: its type name is written only in the
# kinds' table (core/UqdXTypes) and in tests; code elsewhere asks the table.
# The names checked are those no other vocabulary of the program uses.
kindNames='"(string_[sml]|datetime|refstr|refhier|weakref|time_s|year_month|enum_radio|enum_combo|enum_combo_edit|multi_case)"'
named=$(find foundation platform controls core workspace reports mailer peers programs \( -name '*.cpp' -o -name '*.h' \) |
  grep -v '^core/UqdXTypes\.' | sort | while read -r f; do
    sed 's://.*$::' "$f" | grep -nE "$kindNames" | sed "s|^|$f:|"
  done)
if [ -n "$named" ]; then
  echo "$named"
  echo "a field kind's type name written outside core/UqdXTypes (above)"
  status=1
fi

[ $status -eq 0 ] && echo "tree checks passed"
exit $status
