#!/usr/bin/env bash
# kqpack manifest on installers packed with the real stub: the example product gives three
# files that the winget 1.12.0 schemas accept, with the installer's SHA-256, the
# Add/Remove Programs entry setup writes and the machine scope its stub asks for; the
# same stub rewritten to asInvoker gives the user scope; strings YAML would misread (from
# the script or an option) come back unchanged, and texts in a recorded code page as
# UTF-8; a value winget needs that the installer lacks names the option that gives it;
# bad options and files that are no sound installer are refused, and nothing is written.
# Usage: manifest_test.sh KQPACK SOURCE-DIR WORK-DIR
set -euo pipefail
kqpack="$1" source="$2" work="$3"
schemas="$source/tests/data/winget-schema/1.12.0"
checker="$source/tests/host/manifest/check_manifest.py"
example="$source/examples/kqhello"
fail() { echo "manifest_test: $*" >&2; exit 1; }
. "$(dirname "${BASH_SOURCE[0]}")/../expect_exit.sh"

# Debian's python3 carries python3-yaml and python3-jsonschema; a python3 earlier on PATH
# may not.
python=""
for candidate in /usr/bin/python3 python3; do
  if "$candidate" -c 'import yaml, jsonschema' 2>/dev/null; then python="$candidate"; break; fi
done
[ -n "$python" ] || fail "no python3 with the yaml and jsonschema modules (scripts/install-deps.sh installs them)"

rm -rf "$work"
mkdir -p "$work"
cd "$work"
export SOURCE_DATE_EPOCH=1700000000

# Validates DIR as the manifest of ID and keeps its values in DIR.values.
check() {  # DIR ID [LOCALE]
  "$python" "$checker" "$schemas" "$@" >"$1.values" || fail "$1: the manifest is not valid (above)"
}
expect() {  # DIR PATH=JSON ... : each value exactly so
  local dir="$1"; shift
  for line in "$@"; do
    grep -qxF -- "$line" "$dir.values" || { cat "$dir.values" >&2; fail "$dir: no line $line"; }
  done
}
absent() {  # DIR PATH ... : no such value at all
  local dir="$1"; shift
  for path in "$@"; do
    ! grep -q "^$path[.=]" "$dir.values" || { cat "$dir.values" >&2; fail "$dir: has $path"; }
  done
}
sha256_upper() { sha256sum "$1" | cut -c 1-64 | tr a-f A-F; }

for help in "manifest --help" "help manifest"; do
  run 0 "$kqpack" $help
  head -n 1 run.out | grep -qx "Usage: kqpack manifest .*" || { cat run.out >&2; fail "kqpack $help: no usage line"; }
done

# ---- the example product, with the stub kqpack uses by default ----
run 0 "$kqpack" build --license "$example/License.txt" -o setup.exe "$example/setup.inf" \
  "$example/readme.txt=hello.exe" "$example/readme.txt" "$example/docs/guide.txt=docs/guide.txt"
url=https://downloads.example.com/kq-hello/1.0/setup.exe
run 0 "$kqpack" manifest setup.exe --id KQSetup.KQHello --url "$url" -o out
for name in KQSetup.KQHello.yaml KQSetup.KQHello.installer.yaml KQSetup.KQHello.locale.en-US.yaml; do
  grep -qxF "kqpack: wrote out/$name" run.out || { cat run.out >&2; fail "example: $name not reported"; }
done
[ ! -s run.err ] || { cat run.err >&2; fail "example: messages on stderr"; }
check out KQSetup.KQHello
expect out \
  'version.PackageIdentifier="KQSetup.KQHello"' 'version.PackageVersion="1.0"' 'version.ManifestVersion="1.12.0"' \
  "installer.Installers.0.InstallerSha256=\"$(sha256_upper setup.exe)\"" \
  "installer.Installers.0.InstallerUrl=\"$url\"" 'installer.Installers.0.Architecture="x86"' \
  'installer.InstallerType="exe"' 'installer.Scope="machine"' 'installer.ElevationRequirement="elevationRequired"' \
  'installer.InstallerSwitches.Silent="/S"' 'installer.InstallerSwitches.SilentWithProgress="/S"' \
  'installer.InstallerSwitches.InstallLocation="/D=<INSTALLPATH>"' \
  'installer.ExpectedReturnCodes.0.InstallerReturnCode=1' 'installer.ExpectedReturnCodes.0.ReturnResponse="cancelledByUser"' \
  'installer.AppsAndFeaturesEntries.0.DisplayName="KQ Hello - 1.0"' \
  'installer.AppsAndFeaturesEntries.0.Publisher="KQSetup Examples"' \
  'installer.AppsAndFeaturesEntries.0.DisplayVersion="1.0"' \
  'defaultLocale.PackageName="KQ Hello"' 'defaultLocale.Publisher="KQSetup Examples"' \
  'defaultLocale.License="KQ Hello License Agreement"' 'defaultLocale.ShortDescription="Example product of KQSetup"'
# 0 is setup's only success code, which winget takes without being told (and its schema
# refuses in the list).
absent out installer.InstallerSuccessCodes defaultLocale.PackageUrl

# The same inputs give the same bytes; the options override what the installer gives.
run 0 "$kqpack" manifest --url="$url" --id=KQSetup.KQHello setup.exe --output again
diff -r out again >/dev/null || fail "a second run wrote other bytes"
run 0 "$kqpack" manifest setup.exe --id KQSetup.KQHello --url "$url" -o given --version 1.0.1 --name "Hello Given" \
  --publisher "Given Publisher" --license-name "Given License" --description "Given description" \
  --homepage https://example.com/hello --locale de-DE
check given KQSetup.KQHello de-DE
expect given 'version.PackageVersion="1.0.1"' 'defaultLocale.PackageName="Hello Given"' \
  'defaultLocale.Publisher="Given Publisher"' 'defaultLocale.License="Given License"' \
  'defaultLocale.ShortDescription="Given description"' 'defaultLocale.PackageUrl="https://example.com/hello"' \
  'installer.AppsAndFeaturesEntries.0.DisplayName="KQ Hello - 1.0"' 'installer.AppsAndFeaturesEntries.0.DisplayVersion="1.0"'

# The checker itself refuses what winget would: an unquoted version that YAML reads as a
# number, and a lower-case ManifestType.
cp -r out broken-version
sed -i 's/^PackageVersion: .*/PackageVersion: 1.0/' broken-version/KQSetup.KQHello.yaml
! "$python" "$checker" "$schemas" broken-version KQSetup.KQHello >/dev/null 2>&1 || fail "the checker took PackageVersion 1.0"
cp -r out broken-type
sed -i 's/^ManifestType: installer/ManifestType: Installer/' broken-type/KQSetup.KQHello.installer.yaml
! "$python" "$checker" "$schemas" broken-type KQSetup.KQHello >/dev/null 2>&1 || fail "the checker took ManifestType Installer"

# ---- a per-user stub: the manifest's level rewritten in place, padded with blanks ----
# Rewrites the one requestedExecutionLevel level of the stub in a copy of the installer.
relevel() {  # IN OUT LEVEL
  "$python" - "$1" "$2" "$3" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
old = b'level="requireAdministrator"'
new = ('level="%s"' % sys.argv[3]).encode().ljust(len(old), b" ")
assert len(new) == len(old), "the new level is longer than the old one"
at = data.find(old)
assert at > 0 and at + len(old) <= 38400 and data.find(old, at + 1) < 0, "not one level in the stub"
data[at:at + len(old)] = new
open(sys.argv[2], "wb").write(data)
EOF
}
relevel setup.exe user.exe asInvoker
run 0 "$kqpack" manifest user.exe --id KQSetup.KQHello --url "$url" -o user
check user KQSetup.KQHello
expect user 'installer.Scope="user"' "installer.Installers.0.InstallerSha256=\"$(sha256_upper user.exe)\""
absent user installer.ElevationRequirement
# The script still installs for the machine: an installer at odds with itself is worth a word.
grep -q "warning: user.exe: the stub runs unelevated (asInvoker), but setup installs for scope machine" run.err ||
  { cat run.err >&2; fail "user: no warning about the script's scope"; }

# ---- texts YAML would misread, and values the installer lacks ----
printf '[Install]\r\nDefDir=C:\\Demo\r\nAppName=yes: "no" #1\r\nPublisher=@ACME & Co.\r\nCompReg=Acme Registry\r\nURL=https://acme.example/demo\r\nFileNum=1\r\n' >demo.inf
printf '\r\n   \r\n  MIT  \r\nThe rest of the license.\r\n' >demo-license.txt
run 0 "$kqpack" build --license demo-license.txt -o demo.exe demo.inf "$example/readme.txt"
run 2 "$kqpack" manifest demo.exe --id Acme.Demo --url "$url" -o demo
grep -q "PackageVersion is required, and demo.exe: \[Install\] VerNum does not give it; give --version" run.err ||
  { cat run.err >&2; fail "demo: no word of --version"; }
run 2 "$kqpack" manifest demo.exe --id Acme.Demo --url "$url" -o demo --version 2.0
grep -q "ShortDescription is required, and demo.exe: \[Install\] AppBy does not give it; give --description" run.err ||
  { cat run.err >&2; fail "demo: no word of --description"; }
[ ! -e demo ] || fail "demo: a refused manifest left $work/demo"
tab=$'\t'
run 0 "$kqpack" manifest demo.exe --id Acme.Demo --url "$url" -o demo --version 2.0 --description "one${tab}two \"three\""
check demo Acme.Demo
expect demo 'version.PackageVersion="2.0"' 'defaultLocale.PackageName="yes: \"no\" #1"' \
  'defaultLocale.Publisher="@ACME & Co."' 'defaultLocale.License="MIT"' \
  'defaultLocale.ShortDescription="one\ttwo \"three\""' 'defaultLocale.PackageUrl="https://acme.example/demo"' \
  'installer.AppsAndFeaturesEntries.0.DisplayName="yes: \"no\" #1 - "' \
  'installer.AppsAndFeaturesEntries.0.Publisher="@ACME & Co."'
absent demo installer.AppsAndFeaturesEntries.0.DisplayVersion

# Strings YAML would take for something else, or change, come back as they were given.
hostile=(null '~~' yes No True off -dash '- item' '? q' ': colon' 'key: value' 'a #b' '#hash' '[flow]' '{map}'
         '!tag' '*alias' '&anchor' '|pipe' '>fold' "'single'" '"double"' '%percent' '@at' '`tick' '<<' '=='
         1e3 0x1F 12:30 .5 +1 2024-01-02 'trailing ' ' leading' 'ends:' 'back\slash' $'tab\there' $'new\nline'
         $'\xc3\x9cn\xc3\xafcode' $'nel\xc2\x85x' $'line\xe2\x80\xa8sep' $'bom\xef\xbb\xbfx' $'del\x7fx')
for name in "${hostile[@]}"; do
  rm -rf hostile
  run 0 "$kqpack" manifest setup.exe --id KQSetup.KQHello --url "$url" -o hostile --name "$name"
  check hostile KQSetup.KQHello
  expect hostile "$("$python" -c 'import json, sys; print("defaultLocale.PackageName=" + json.dumps(sys.argv[1], ensure_ascii=False))' "$name")"
done

# ---- texts in the code page the script records, as UTF-8 ----
while IFS='|' read -r page name company; do
  printf '[Install]\r\nDefDir=C:\\Demo\r\nAppName=%s\r\nAppBy=%s\r\nCompReg=%s\r\nVerNum=1.0\r\n' \
    "$name" "$company" "$company" >"cp$page.inf"
  printf '%s\r\n' "$company" >"cp$page-license.txt"
  run 0 "$kqpack" build --codepage "$page" --license "cp$page-license.txt" -o "cp$page.exe" "cp$page.inf" "$example/readme.txt"
  run 0 "$kqpack" manifest "cp$page.exe" --id Acme.CodePage$page --url "$url" -o "cp$page"
  check "cp$page" "Acme.CodePage$page"
  expect "cp$page" "defaultLocale.PackageName=\"$name\"" "defaultLocale.Publisher=\"$company\"" \
    "defaultLocale.ShortDescription=\"$company\"" "defaultLocale.License=\"$company\"" \
    "installer.AppsAndFeaturesEntries.0.DisplayName=\"$name - 1.0\"" \
    "installer.AppsAndFeaturesEntries.0.Publisher=\"$company\""
done <<'EOF'
1252|Café Crème|Ärger & Söhne
932|こんにちは|日本の会社
EOF

# ---- refusals: exit code, the words that say why, and nothing written ----
head -c "$(($(stat -c %s setup.exe) - 100))" setup.exe >cut.exe
relevel setup.exe highest.exe highestAvailable
while IFS='|' read -r name code words args; do
  [ -n "$name" ] || continue
  eval "set -- $args"
  run "$code" "$kqpack" manifest -o refused "$@"
  grep -qF -- "$words" run.err || { cat run.err >&2; fail "$name: stderr does not say \"$words\""; }
  [ ! -e refused ] || fail "$name: wrote $work/refused"
done <<EOF
no --id|2|--id PUBLISHER.APP is required|setup.exe --url $url
one-part id|2|--id 'KQHello' is not a winget PackageIdentifier|setup.exe --id KQHello --url $url
id with a blank|2|is not a winget PackageIdentifier (Publisher.App: ASCII without blanks|setup.exe --id 'KQ Setup.Hello' --url $url
id part of 33|2|each part 1 to 32 characters|setup.exe --id KQSetup.$(printf 'a%.0s' {1..33}) --url $url
no --url|2|--url URL (where the installer is downloaded from) is required|setup.exe --id KQSetup.KQHello
ftp url|2|--url 'ftp://example.com/setup.exe' is not an http:// or https:// URL|setup.exe --id KQSetup.KQHello --url ftp://example.com/setup.exe
url with a blank|2|is not an http:// or https:// URL without blanks|setup.exe --id KQSetup.KQHello --url 'https://example.com/kq setup.exe'
bad version|2|PackageVersion "1/0" (from --version) holds a character winget refuses|setup.exe --id KQSetup.KQHello --url $url --version 1/0
bad locale|2|--locale 'english' is not a locale|setup.exe --id KQSetup.KQHello --url $url --locale english
unknown option|2|unknown option '--frobnicate'|setup.exe --id KQSetup.KQHello --url $url --frobnicate 1
option without value|2|option '--name' needs a value|setup.exe --id KQSetup.KQHello --url $url --name
no installer|2|no SETUP file given|--id KQSetup.KQHello --url $url
two installers|2|expects one SETUP file, not also 'user.exe'|setup.exe user.exe --id KQSetup.KQHello --url $url
missing file|1|missing.exe|missing.exe --id KQSetup.KQHello --url $url
a text file|1|shorter than the 38400-byte stub; no setup program|$example/License.txt --id KQSetup.KQHello --url $url
a cut installer|1|cut.exe: is not a sound KQSetup installer|cut.exe --id KQSetup.KQHello --url $url
highestAvailable|1|manifest asks for level "highestAvailable"|highest.exe --id KQSetup.KQHello --url $url
EOF
echo "manifest test: passed"
