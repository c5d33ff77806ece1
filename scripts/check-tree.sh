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
#  - the exchange stays headless: the hub (vrsyncserver) links no Qt Widgets,
#    and the exchange library includes and calls only foundation and the
#    data layer (platform/firebird), never Qt Widgets.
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
# kinds' table (foundation/UqdXTypes) and in tests; code elsewhere asks the table.
# The names checked are those no other vocabulary of the program uses.
kindNames='"(string_[sml]|datetime|refstr|refhier|weakref|time_s|year_month|enum_radio|enum_combo|enum_combo_edit|multi_case)"'
named=$(find foundation platform controls core workspace reports mailer peers programs \( -name '*.cpp' -o -name '*.h' \) |
  grep -v '^foundation/UqdXTypes\.' | sort | while read -r f; do
    sed 's://.*$::' "$f" | grep -nE "$kindNames" | sed "s|^|$f:|"
  done)
if [ -n "$named" ]; then
  echo "$named"
  echo "a field kind's type name written outside foundation/UqdXTypes (above)"
  status=1
fi
# The exchange's own headers, foundation's and the data layer's only.
for f in exchange/*.cpp exchange/*.h; do
  for h in $(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$f"); do
    if [ ! -e "exchange/$h" ] && [ ! -e "foundation/$h" ] && [ ! -e "platform/firebird/$h" ]; then
      echo "$f includes $h, from outside foundation and the data layer"
      status=1
    fi
  done
done

# What the hub and the exchange library link. The linker leaves out a shared
# library nothing calls, so the hub's link command is read, not the program.
hublink=$(ninja -C "$build" -t commands vrsyncserver 2>/dev/null | tail -1)
if [ -z "$hublink" ]; then
  echo "No link command of vrsyncserver in $build" >&2
  status=1
elif grep -q 'Qt6Widgets' <<<"$hublink"; then
  echo "vrsyncserver links Qt Widgets:"
  grep -oE '[^ ]*lib(vr_[a-z]+|Qt6[A-Za-z]+)[^ ]*' <<<"$hublink" | sort -u
  status=1
fi
exchange=$build/lib/libvr_exchange.a
widgetsdir=$(sed -n 's/^Qt6Widgets_DIR:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null)
widgets=$(ls "$widgetsdir"/../../libQt6Widgets.so* 2>/dev/null | head -1)
if [ ! -e "$exchange" ] || [ -z "$widgets" ]; then
  echo "No $exchange or no Qt Widgets library to compare it with" >&2
  status=1
else
  needs=$(nm -u "$exchange" 2>/dev/null | awk 'NF == 2 { print $2 }' | sort -u)
  called=$(comm -12 <(echo "$needs") <(nm -D --defined-only "$widgets" | awk '{ sub(/@.*/, "", $3); print $3 }' | sort -u))
  if [ -n "$called" ]; then
    echo "The exchange library calls Qt Widgets:"
    c++filt <<<"$called"
    status=1
  fi
  others=()
  for lib in "$build"/lib/libvr_*.a; do
    case $(basename "$lib") in libvr_exchange.a|libvr_foundation.a|libvr_firebird.a) ;; *) others+=("$lib") ;; esac
  done
  theirs=$(nm --defined-only "${others[@]}" 2>/dev/null | awk '$2 ~ /^[TDBR]$/ { print $3 }' | sort -u)
  called=$(comm -12 <(echo "$needs") <(echo "$theirs"))
  if [ -n "$called" ]; then
    echo "The exchange library calls libraries other than foundation and the data layer:"
    c++filt <<<"$called"
    status=1
  fi
fi

[ $status -eq 0 ] && echo "tree checks passed"
exit $status
