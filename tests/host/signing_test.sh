#!/usr/bin/env bash
# Signs the example installer with a throw-away certificate and checks the signed files:
# osslsigncode accepts the signature, kqpack lists, verifies and extracts them exactly as
# the unsigned one, and a byte changed after signing fails both checks. Leaves the
# signed installers in OUTDIR for the Windows-side signing test.
# Usage: signing_test.sh KQPACK EXAMPLE-SETUP OUTDIR
set -euo pipefail
kqpack="$1" example="$2" out="$3"
rm -rf "$out"
mkdir -p "$out"
cd "$out"
fail() { echo "signing_test: $*" >&2; exit 1; }

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=KQSetup throw-away test signer" >/dev/null 2>&1 || fail "openssl could not make a certificate"
sign() {  # IN OUT
  osslsigncode sign -certs cert.pem -key key.pem -n "KQ Hello" -in "$1" -out "$2" >sign.log 2>&1 ||
    { cat sign.log >&2; fail "osslsigncode could not sign $1"; }
}

cp "$example" setup.exe
# The same installer without its integrity record: the record area is the 32 bytes at 992.
cp "$example" unsealed.exe
dd if=/dev/zero of=unsealed.exe bs=1 seek=992 count=32 conv=notrunc status=none
sign setup.exe signed-setup.exe
sign unsealed.exe signed-unsealed.exe
[ "$(stat -c %s signed-setup.exe)" -gt "$(stat -c %s setup.exe)" ] || fail "signing appended nothing"

for file in signed-setup.exe signed-unsealed.exe; do
  osslsigncode verify -CAfile cert.pem -in "$file" >verify.log 2>&1 || { cat verify.log >&2; fail "$file: osslsigncode verify refused it"; }
  grep -q "Signature verification: ok" verify.log || { cat verify.log >&2; fail "$file: no good signature"; }
done

# list: the record (or its absence) and the signature, exit code 0, nothing on stderr.
expect_run() {  # NAME EXPECTED-EXIT COMMAND... ; output in run.out / run.err
  local name="$1" want="$2"; shift 2
  set +e; "$@" >run.out 2>run.err; local rc=$?; set -e
  [ "$rc" -eq "$want" ] || { cat run.out run.err >&2; fail "$name: exit code $rc, not $want"; }
}
expect_run "list signed" 0 "$kqpack" list signed-setup.exe
grep -q "^Integrity record: archive of [0-9]* bytes, CRC-32 0x" run.out || fail "list signed: no record line"
grep -q "^Signed: [0-9]* bytes of Authenticode signature behind the archive" run.out || fail "list signed: no signature line"
[ ! -s run.err ] || { cat run.err >&2; fail "list signed: complaints"; }
expect_run "list signed, no record" 0 "$kqpack" list signed-unsealed.exe
grep -q "^No integrity record" run.out || fail "list signed, no record: no record line"
grep -q "^Signed: " run.out || fail "list signed, no record: no signature line"
[ ! -s run.err ] || { cat run.err >&2; fail "list signed, no record: complaints"; }

expect_run "verify signed" 0 "$kqpack" verify signed-setup.exe
grep -q "^OK: 5 entries; integrity record: archive of [0-9]* bytes, CRC-32 0x[0-9A-F]*, matches; signed$" run.out ||
  { cat run.out >&2; fail "verify signed: not the expected OK line"; }
expect_run "verify signed, no record" 0 "$kqpack" verify signed-unsealed.exe
grep -q "^OK: 5 entries; no integrity record; signed$" run.out || { cat run.out >&2; fail "verify signed, no record: not the expected OK line"; }

expect_run "extract unsigned" 0 "$kqpack" extract setup.exe plain
expect_run "extract signed" 0 "$kqpack" extract signed-setup.exe signed
diff -r plain signed || fail "the signed installer extracts differently"

# One archive byte changed after signing: the signature and the record both say so.
cp signed-setup.exe tampered.exe
printf '\x5a' | dd of=tampered.exe bs=1 seek=40000 conv=notrunc status=none
cmp -s tampered.exe signed-setup.exe && fail "the tampered copy is unchanged"
if osslsigncode verify -CAfile cert.pem -in tampered.exe >verify.log 2>&1; then fail "osslsigncode accepted a changed file"; fi
expect_run "verify tampered" 1 "$kqpack" verify tampered.exe
grep -q "the archive's CRC-32 is 0x[0-9A-F]*, but the integrity record" run.err || { cat run.err >&2; fail "verify tampered: no CRC problem"; }
echo "signing_test: signed, verified, listed and extracted; a changed byte is refused"
