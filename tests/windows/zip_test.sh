#!/usr/bin/env bash
# The zip Windows users get: the program, Dawn's DLL, the read-me and the DLL's licence, nothing
# else; a read-me with Windows' line ends that names what the machine must have.
# Usage: zip_test.sh ZIP
set -u
zip=$1
status=0
fail() { echo "FAILED: $*"; status=1; }
files=$(unzip -Z1 "$zip" | sort | tr '\n' '|')
[ "$files" = "Norvy.scr|README.txt|webgpu_wrapper LICENSE.txt|webgpu_wrapper.dll|" ] || fail "the zip holds $files"
readme=$(unzip -p "$zip" README.txt)
grep -q 'Visual C++ Redistributable' <<<"$readme" || fail "the read-me does not name the VC++ runtime"
grep -q 'Vulkan' <<<"$readme" || fail "the read-me does not say a Vulkan driver is used"
grep -q 'Install' <<<"$readme" || fail "the read-me does not say how to install it"
[ "$(grep -c $'\r$' <<<"$readme")" = "$(wc -l <<<"$readme")" ] || fail "the read-me's lines do not all end in CR LF"
exit $status
