#!/usr/bin/env bash
# The Windows Installer package as an administrator meets it, under Wine in a
# fresh WoW64 prefix of its own:
#  - without an agent and without INSTALLDIR it refuses to install; with
#    INSTALLDIR it installs there;
#  - with the agent key in the 32-bit registry view, `msiexec /i ... /qn` puts
#    the programs and components into the agent's folder, cfgmerge runs from
#    there on the sample installation, and 32-bit and 64-bit script hosts
#    create the components registered through the package's registry table;
#  - a newer package upgrades it in place (one product, the new version);
#  - `msiexec /x` leaves no file and no registry entry of the package behind,
#    and leaves the agent's files, key and results as they were;
#  - an agent's own Quillon.dll is neither replaced nor unregistered nor
#    removed.
#
#   msi_wine_test.sh PACKAGE NEWER_PACKAGE TEST_BIN
#
# TEST_BIN is the 32-bit tree's bin folder, for the test stand-in of the
# web-post component (an agent's own Quillon.dll).
#
# Starts and ends its own Wine session (private prefix under a temporary folder).
set -uo pipefail
msi=$(realpath "$1")
newer=$(realpath "$2")
root_bin=$(realpath "$3")
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zuvoze-msi.XXXXXX") || exit 1
export WINEPREFIX="$scratch/prefix" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
work="$scratch/out"  # the outputs of the Wine calls
mkdir -p "$work"
. "$root/scripts/wine-calls.sh"
cleanup() {
  "$root/scripts/wine-session.sh" stop >/dev/null 2>&1
  [ -n "${KEEP:-}" ] || rm -rf "$scratch"
}
trap cleanup EXIT
w64() { local loader=/usr/lib/wine/wine64; w "$@"; }
key_exists() { timeout 60 wine reg query "$1" "/reg:$2" >/dev/null 2>&1 </dev/null; }

"$root/scripts/wine-session.sh" start || fail "no Wine session"

agent_win='C:\Program Files (x86)\ZUVOZE'
agent="$WINEPREFIX/drive_c/Program Files (x86)/ZUVOZE"
msi_win=$(winpath "$msi")
newer_win=$(winpath "$newer")

# The package's own entries, in both registry views.
classes='HKCR\CLSID\{6321DDD0-7D81-450F-B84D-639011F2528B} HKCR\TextCodecLib.clsEncrypt
         HKCR\TypeLib\{E1B6CE03-2F6D-47D7-9A9E-3268A671778D} HKCR\Interface\{D2F5FF31-97FE-42AB-8D4D-FC809AD7A3E8}
         HKCR\CLSID\{92AEA7D6-4922-4D44-953C-FEAA0599869C} HKCR\Quillon.WebPost
         HKCR\TypeLib\{08994D6E-9606-450A-AC47-9C943044F3E1} HKCR\Interface\{57B7F278-8938-4F0A-B719-1E2B2C1ACBCE}'
ours='cfgmerge.exe hostidpost.exe grantpost.exe rcdeploy.exe osstamp.exe portwatch.exe textcodec.dll
      Quillon.dll x64/textcodec.dll x64/Quillon.dll'

# 1. No agent, no folder: refused, nothing installed. (Wine's installer shows
#    the launch condition's message only in a dialog, never in a quiet log, so
#    the message is read from the package's own table.)
msiinfo export "$msi" LaunchCondition | tr -d '\r' | grep -q "No ZUVOZE agent was found" ||
  fail "the package has no message for a machine without an agent"
w noagent.txt msiexec /i "$msi_win" /qn
[ $? -ne 0 ] || fail "the package installed without an agent"
[ ! -e "$agent" ] || fail "a refused install left $agent"
for k in $classes; do key_exists "$k" 32 && fail "$k exists after a refused install"; done

# ... unless a folder is given: then it installs there, and goes again cleanly.
w tools.txt msiexec /i "$msi_win" /qn 'INSTALLDIR=C:\Tools\' || fail "msiexec /i INSTALLDIR= answered $?"
for f in $ours; do [ -f "$WINEPREFIX/drive_c/Tools/$f" ] || fail "$f is not in the given folder"; done
w tools-x.txt msiexec /x "$msi_win" /qn || fail "msiexec /x answered $?"
[ ! -e "$WINEPREFIX/drive_c/Tools" ] || fail "uninstalling left the given folder behind"

# 2. The agent: its key only where a 32-bit program writes it, its folder with
#    the sample tables, and the change requests next to where cfgmerge will be.
mkdir -p "$agent"
cp -R "$root/samples/agent/." "$agent/"
find "$agent" -name .gitkeep -delete
cp "$root/samples/requests/AddSection.ini" "$root/samples/requests/DeleteSection.ini" "$agent/"
w key1.txt reg add 'HKLM\SOFTWARE\ZUVOZE' /v InstallationPath /t REG_SZ /d "$agent_win\\" /reg:32 /f || fail "reg add"
w key2.txt reg add 'HKLM\SOFTWARE\ZUVOZE' /v REGID /t REG_SZ /d 'MSI-TEST-1' /reg:32 /f || fail "reg add"
w key3.txt reg add 'HKLM\SOFTWARE\ZUVOZE' /v TYPE /t REG_SZ /d 'Desktop' /reg:32 /f || fail "reg add"
agent_files() { (cd "$agent" && find . -type f ! -path './x64/*' | LC_ALL=C sort | grep -v -E '^\./(cfgmerge|hostidpost|grantpost|rcdeploy|osstamp|portwatch)\.exe$|^\./(textcodec|Quillon)\.dll$' | xargs -d '\n' sha256sum); }
before=$(agent_files)

w install.txt msiexec /i "$msi_win" /qn || fail "msiexec /i answered $?"
for f in $ours; do [ -f "$agent/$f" ] || fail "$f is not in the agent's folder"; done
[ "$(agent_files)" = "$before" ] || fail "installing changed the agent's own files"

for k in $classes; do
  for v in 32 64; do key_exists "$k" $v || fail "$k ($v-bit view) was not registered"; done
done
key_exists 'HKLM\SOFTWARE\zuvoze-tools' 32 || fail "the package did not note its folder"
# 3. The components, registered by the package alone, from both script hosts.
vbs=$(winpath "$root/textcodec/tests/clsEncrypt_client.vbs")
w cscript32.txt cscript //nologo "$vbs" registered
tr -d '\r' <"$work/cscript32.txt" | grep -qx "PASS registered" || fail "the 32-bit script host cannot use textcodec"
w64 cscript64.txt cscript //nologo "$vbs" registered
tr -d '\r' <"$work/cscript64.txt" | grep -qx "PASS registered" || fail "the 64-bit script host cannot use textcodec"

create=$(winpath "$(dirname "$0")/create.vbs")
w create32.txt cscript //nologo "$create" Quillon.WebPost
tr -d '\r' <"$work/create32.txt" | grep -qx PASS || fail "the 32-bit script host cannot create Quillon.WebPost"
w64 create64.txt cscript //nologo "$create" Quillon.WebPost
tr -d '\r' <"$work/create64.txt" | grep -qx PASS || fail "the 64-bit script host cannot create Quillon.WebPost"

# 4. cfgmerge runs from the agent's folder and merges the sample requests.
w cfgmerge.txt "$agent_win\\cfgmerge.exe"
[ -f "$agent/ScheduleUpdateStatus.txt" ] || fail "cfgmerge left no ScheduleUpdateStatus.txt"
ls "$agent/ApplicationLog/" | grep -q . || fail "cfgmerge left no archived log"
tr -d '\r' <"$agent/Configuration/VELKScheduler.ini" | grep -qx "ExecutableName=VELKInventory.exe" ||
  fail "the requested schedule is not in VELKScheduler.ini"
after_run=$(agent_files)

# 5. A newer package upgrades in place: one product, the newer version.
w upgrade.txt msiexec /i "$newer_win" /qn || fail "msiexec /i of the newer package answered $?"
w arp.txt reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:64
products=$(tr -d '\r' <"$work/arp.txt" | grep -c "DisplayName    REG_SZ    zuvoze-tools$")
[ "$products" = 1 ] || fail "$products products named zuvoze-tools after the upgrade"
newver=$(basename "$newer" .msi | sed 's/^zuvoze-tools-//')
tr -d '\r' <"$work/arp.txt" | grep -q "DisplayVersion    REG_SZ    ${newver%.*}" ||
  fail "the installed version is not $newver"
for f in $ours; do [ -f "$agent/$f" ] || fail "$f is missing after the upgrade"; done
[ "$(agent_files)" = "$after_run" ] || fail "the upgrade changed the agent's files"

# 6. Uninstalled: nothing of ours, everything of the agent's.
w uninstall.txt msiexec /x "$newer_win" /qn || fail "msiexec /x answered $?"
for f in $ours; do [ ! -e "$agent/$f" ] || fail "$f is left after uninstalling"; done
[ ! -e "$agent/x64" ] || fail "the x64 folder is left after uninstalling"
for k in $classes 'HKLM\SOFTWARE\zuvoze-tools'; do
  for v in 32 64; do key_exists "$k" $v && fail "$k ($v-bit view) is left after uninstalling"; done
done
w arp2.txt reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:64
tr -d '\r' <"$work/arp2.txt" | grep -q "zuvoze-tools" && fail "the product is still listed after uninstalling"
[ "$(agent_files)" = "$after_run" ] || fail "uninstalling changed the agent's files"
w keyafter.txt reg query 'HKLM\SOFTWARE\ZUVOZE' /v REGID /reg:32 || fail "the agent key is gone"

# 7. An agent that brought a Quillon.dll of its own (here: another component
#    registered under the same identifier): the package leaves that file and
#    its registration as they are, and removing the package removes neither.
cp "$root_bin/quillonstub.dll" "$agent/Quillon.dll"
w agentq.txt regsvr32 /s "$agent_win\\Quillon.dll" || fail "cannot register the agent's Quillon.dll"
agentq=$(sha256sum <"$agent/Quillon.dll")
clsid_of() { timeout 60 wine reg query 'HKCR\Quillon.WebPost\CLSID' /reg:32 2>/dev/null </dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p'; }
agentclsid=$(clsid_of)
[ -n "$agentclsid" ] || fail "the agent's Quillon.WebPost is not registered"
w install2.txt msiexec /i "$msi_win" /qn || fail "msiexec /i beside the agent's Quillon.dll answered $?"
[ "$(sha256sum <"$agent/Quillon.dll")" = "$agentq" ] || fail "the package replaced the agent's Quillon.dll"
[ "$(clsid_of)" = "$agentclsid" ] || fail "the package changed the registration of Quillon.WebPost"
w uninstall2.txt msiexec /x "$msi_win" /qn || fail "msiexec /x answered $?"
[ "$(sha256sum <"$agent/Quillon.dll")" = "$agentq" ] || fail "removing the package removed the agent's Quillon.dll"
[ "$(clsid_of)" = "$agentclsid" ] || fail "removing the package removed the registration of Quillon.WebPost"
echo "PASS package: refused without an agent, installed, used from both bitnesses, upgraded, uninstalled, the agent's own Quillon.dll left alone"
