#!/usr/bin/env bash
# Static analysis of the plug-in's sources (plugin/, sender/, ui/, delivery/, trust/, and
# receiver/visible_chars.cpp, which the plug-in links too): cppcheck,
# then clang-tidy with the mingw-w64 headers of the 32-bit product and the
# headers of the libsodium that the build folder holds. Exits non-zero on any
# finding. Takes about 20 s.
# Usage: static-analysis.sh [BUILD_DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${SCRIVLET_BUILD:-$root/build}}
cd "$root"

sources=(plugin/*.cpp sender/*.cpp ui/*.cpp delivery/*.cpp trust/*.cpp receiver/visible_chars.cpp)
includes=(-Iplugin -Isender -Iui -Idelivery -Itrust -Ires -Ireceiver -isystem "$build/libsodium/include")
defines=(-DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -D_WIN32_WINNT=0x0601 -DWINVER=0x0601)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- cppcheck ------------------------------------------------------------

# cppcheck's own description of the Windows API takes the last argument of
# GetFullPathNameW (where the file part begins) for an input, and then
# believes that the module's test of it is always true. This corrects it.
cat >"$work/windows-fixes.cfg" <<'EOF'
<?xml version="1.0"?>
<def format="2">
  <function name="GetFullPathNameA,GetFullPathNameW,GetFullPathName">
    <noreturn>false</noreturn>
    <returnValue type="DWORD"/>
    <leak-ignore/>
    <arg nr="1" direction="in"><not-uninit/></arg>
    <arg nr="2" direction="in"><not-uninit/><valid>0:</valid></arg>
    <arg nr="3" direction="out"><minsize type="argvalue" arg="2"/></arg>
    <arg nr="4" direction="out"/>
  </function>
</def>
EOF

cppcheck_suppressions=(
    # lstrlenW is only called on strings that the module terminated itself;
    # the advice is about lstrlen hiding access violations on bad pointers.
    --suppress=lstrlenWCalled
    # The work copy of the names is exactly as large as the names field, and
    # the STRSAFE functions always terminate: a failed copy cannot happen, and
    # a cut text would be the intended bound anyway.
    --suppress=ignoredReturnValue:sender/send_command.cpp
    # DllMain's parameters are the loader's, whatever the function reads of them.
    --suppress=constParameter:plugin/dllmain.cpp
    # The registry has no constructor on purpose: it is part of the module's
    # state, plain data zeroed when the DLL loads, and the DLL, linked without
    # start-up code, runs no constructors of objects with static storage.
    --suppress=noConstructor:plugin/frame_registry.h
)

cppcheck --quiet --error-exitcode=1 --std=c++17 --language=c++ \
    --enable=warning,style,performance,portability \
    --library=windows --library="$work/windows-fixes.cfg" --platform=win32W \
    -D_WIN32 "${defines[@]}" "${includes[@]}" \
    "${cppcheck_suppressions[@]}" \
    "${sources[@]}"
echo "cppcheck: no findings"

# ---- clang-tidy ----------------------------------------------------------

# Checks left out, each for its reason:
#  bugprone-easily-swappable-parameters: Win32 code passes pairs of HWND,
#    UINT or string pointers everywhere; the check flags every such signature.
#  performance-no-int-to-ptr: window messages carry pointers in LPARAM and
#    handles in LRESULT by the platform's own convention.
#  bugprone-narrowing-conversions: LRESULT and INT_PTR results carry unsigned
#    ids and counts by the platform's convention.
#  bugprone-misplaced-widening-cast: takes DWORD (unsigned long) for wider
#    than unsigned int; both are 32 bits on Windows.
#  bugprone-branch-clone: table-like switches answer the same value to
#    different questions on purpose.
checks='-*,bugprone-*,clang-analyzer-*,performance-*'
checks+=',-bugprone-easily-swappable-parameters,-performance-no-int-to-ptr,-bugprone-narrowing-conversions'
checks+=',-bugprone-misplaced-widening-cast,-bugprone-branch-clone'

# The C++ library headers of the cross compiler, and the mingw-w64 headers.
triple=i686-w64-mingw32
mapfile -t system_includes < <(echo | "$triple-g++-posix" -E -x c++ - -v 2>&1 \
    | sed -n '/#include <...> search starts here/,/End of search list/p' \
    | grep '/include/c++' | sed 's/^ */-isystem\n/')

status=0
clang-tidy --quiet --warnings-as-errors='*' --checks="$checks" "${sources[@]}" -- \
    --target="$triple" -std=c++17 -nostdlibinc "${system_includes[@]}" -isystem "/usr/$triple/include" \
    "${defines[@]}" -DSODIUM_STATIC "${includes[@]}" >"$work/tidy.log" 2>&1 || status=1
# Only the findings: not the counts of warnings in system headers.
grep -v -E '^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? (generated|treated as errors)\.$' "$work/tidy.log" || true
if [ "$status" -ne 0 ]; then
    echo "clang-tidy: findings above" >&2
    exit 1
fi
echo "clang-tidy: no findings"
