#!/usr/bin/env bash
# Checks the release packages: the zip holds exactly the expected files, each
# program and DLL of the expected PE format and importing system DLLs only,
# and the plug-in exporting the host's entry points; the MSI beside it, of the
# same name, holds the same files byte for byte, installed into Program
# Files\Scrivlet, with the version of its name and Scrivlet's upgrade code,
# and adds and removes the inbox's firewall rule.
# Usage: check-package.sh (PACKAGE.zip | BUILD_DIR) OBJDUMP
#   With a build folder, the zip is made from it first (cpack); the MSI is
#   the build's (target package_msi). The format follows the package's name:
#   -win32 (pei-i386) or -win64.
set -euo pipefail
source=$1 objdump=$2
root=$(cd "$(dirname "$0")/.." && pwd)

fail() { echo "check-package: $*" >&2; exit 1; }

# The inbox's UDP port, named once in the code.
port=$("$root/scripts/direct-port.sh")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -d "$source" ]; then
    cpack --config "$source/CPackConfig.cmake" -B "$work/made" >/dev/null || fail "cpack could not make the package"
    zip=$(ls "$work"/made/*.zip)
    msi=$source/$(basename "$zip" .zip).msi
else
    zip=$source
    msi=${zip%.zip}.msi
fi
[ -f "$zip" ] || fail "no package at $zip"
[ -f "$msi" ] || fail "no MSI package at $msi"

top=$(basename "$zip" .zip)
case "$top" in
    *-win32) format=pei-i386 ;;
    *-win64) format=pei-x86-64 ;;
    *) fail "$top is named for no known platform" ;;
esac
expected=$(printf '%s\n' "$top/Scrivlet.dll" "$top/ScrivletLang.dll" "$top/readme.txt" \
    "$top/scrivlet-inbox.exe" "$top/scrivlet-listen.exe" | sort)
listed=$(cd "$work" && cmake -E tar tf "$zip" | sort)
[ "$listed" = "$expected" ] || fail "$zip holds:"$'\n'"$listed"$'\n'"expected:"$'\n'"$expected"

mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
allowed='^(KERNEL32|USER32|GDI32|COMCTL32|COMDLG32|NETAPI32|ADVAPI32|CRYPT32|SHELL32|USP10|msvcrt)\.dll$'
# The receivers serve the UDP port (the plug-in loads Winsock only when it
# sends direct); the inbox starts COM for its accessibility annotations.
# CRYPT32 is DPAPI, which keeps this user's secret key (the plug-in's and the
# inbox's direct sends sign with it).
receivers_allowed='^(KERNEL32|USER32|GDI32|COMCTL32|COMDLG32|NETAPI32|ADVAPI32|CRYPT32|SHELL32|USP10|msvcrt|WS2_32|ole32)\.dll$'
for file in "$work/unpacked/$top"/*.dll "$work/unpacked/$top"/*.exe; do
    name=$(basename "$file")
    "$objdump" -f "$file" | grep -q "file format $format" || fail "$name is not a $format file"
    pattern=$allowed
    case "$name" in scrivlet-inbox.exe|scrivlet-listen.exe) pattern=$receivers_allowed ;; esac
    while read -r dll; do
        echo "$dll" | grep -qiE "$pattern" || fail "$name imports $dll"
    done < <("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
done
"$root/scripts/check-dll.sh" "$work/unpacked/$top/Scrivlet.dll" "$objdump" "$format" >/dev/null
grep -q "Set-SmbClientConfiguration -EnableMailslots" "$work/unpacked/$top/readme.txt" \
    || fail "the readme does not say how to turn remote mailslots on"
grep -q 'netsh advfirewall firewall add rule name="Scrivlet Inbox (UDP-In)" dir=in action=allow program=".*scrivlet-inbox.exe" protocol=UDP localport='"$port"' remoteip=localsubnet profile=domain,private' \
    "$work/unpacked/$top/readme.txt" || fail "the readme does not give the firewall rule the MSI adds"

# The MSI: the same files, where an administrator expects them, and the
# version and upgrade code that let the next version replace it.
msi_table() { msiinfo export "$msi" "$1" | tr -d '\r' | tail -n +4; }
version=${top#Scrivlet-}
version=${version%-win*}
[ "$(msi_table Property | sed -n 's/^ProductVersion\t//p')" = "$version" ] \
    || fail "$(basename "$msi") does not carry the version $version"
[ "$(msi_table Property | sed -n 's/^UpgradeCode\t//p')" = "{C93554C5-ACBA-4D3D-81F2-790CB820D5A0}" ] \
    || fail "$(basename "$msi") has another upgrade code than every Scrivlet package before it"
mkdir "$work/msi"
msiextract -C "$work/msi" "$msi" >/dev/null || fail "the files of $(basename "$msi") cannot be read"
installed=$(cd "$work/msi" && find . -type f | sed 's|^\./||' | sort)
expected_installed=$(cd "$work/unpacked/$top" && find . -type f | sed 's|^\./|Program Files/Scrivlet/|' | sort)
[ "$installed" = "$expected_installed" ] \
    || fail "$(basename "$msi") installs:"$'\n'"$installed"$'\n'"expected:"$'\n'"$expected_installed"
for file in "$work/unpacked/$top"/*; do
    cmp -s "$file" "$work/msi/Program Files/Scrivlet/$(basename "$file")" \
        || fail "$(basename "$file") differs between the zip and the MSI"
done

# The firewall rule: added with the installed inbox's path and port by the
# system's netsh, run by the installer's service (deferred, not impersonated),
# its failure ignored; deleted by name first whenever the inbox's component
# changes, added again when it is installed, and in that order among the
# standard actions.
rule='name="Scrivlet Inbox (UDP-In)"'
custom_action() { msi_table CustomAction | awk -F'\t' -v action="$1" '$1 == action { print $2 "\t" $3 "\t" $4 }'; }
sequence() { msi_table InstallExecuteSequence | awk -F'\t' -v action="$1" '$1 == action { print $3 }'; }
condition() { msi_table InstallExecuteSequence | awk -F'\t' -v action="$1" '$1 == action { print $2 }'; }
expect_netsh_action() { # ACTION COMMAND
    local row type
    row=$(custom_action "$1")
    [ "${row#*$'\t'}" = "NetshProgram"$'\t'"$2" ] || fail "$(basename "$msi"): $1 is \"$row\", expected netsh $2"
    type=${row%%$'\t'*}
    # 50: an exe named by a property; 0x40 its failure ignored; 0x400 deferred;
    # 0x800 not impersonated; 0x100 and 0x200 (rollback, commit) not set.
    [ $((type & 0x3F)) = 50 ] && [ $((type & 0xF40)) = $((0x40 | 0x400 | 0x800)) ] \
        || fail "$(basename "$msi"): $1 has the type $type"
}
expect_before() { # FIRST SECOND
    local first second
    first=$(sequence "$1") second=$(sequence "$2")
    [ -n "$first" ] && [ -n "$second" ] && [ "$first" -lt "$second" ] \
        || fail "$(basename "$msi"): $1 ($first) does not run before $2 ($second)"
}
# 51: a property set, immediately (0x400 not set), before the script is made.
find=$(custom_action FindNetsh)
[ "${find#*$'\t'}" = "NetshProgram"$'\t'"[SystemFolder]netsh.exe" ] && [ $((${find%%$'\t'*} & 0x43F)) = 51 ] \
    || fail "$(basename "$msi"): FindNetsh is \"$find\""
expect_netsh_action DeleteFirewallRule "advfirewall firewall delete rule $rule"
expect_netsh_action AddFirewallRule "advfirewall firewall add rule $rule dir=in action=allow program=\"[#InboxExe]\" protocol=UDP localport=$port remoteip=localsubnet profile=domain,private enable=yes"
[ "$(condition DeleteFirewallRule)" = '$InboxExe=2 OR $InboxExe=3' ] \
    || fail "$(basename "$msi"): DeleteFirewallRule runs when $(condition DeleteFirewallRule)"
[ "$(condition AddFirewallRule)" = '$InboxExe=3' ] \
    || fail "$(basename "$msi"): AddFirewallRule runs when $(condition AddFirewallRule)"
expect_before CostFinalize FindNetsh
expect_before FindNetsh InstallInitialize
expect_before InstallValidate RemoveExistingProducts
expect_before RemoveExistingProducts InstallInitialize
expect_before InstallInitialize DeleteFirewallRule
expect_before DeleteFirewallRule RemoveFiles
expect_before InstallFiles AddFirewallRule
expect_before AddFirewallRule InstallFinalize

echo "check-package: $(basename "$zip") and $(basename "$msi"): the expected files, $format, system DLLs only, the firewall rule"
