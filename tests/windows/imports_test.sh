#!/usr/bin/env bash
# What a Windows program of this build loads: Dawn's DLL and DLLs every Windows has, nothing of the
# compiler's own (libstdc++, libgcc, winpthread) or of libpng and zlib, which are built in.
# Usage: imports_test.sh OBJDUMP PROGRAM
set -u
objdump=$1
program=$2
imports=$("$objdump" -p "$program" | awk '/DLL Name:/ {print $3}' | sort -f)
[ -n "$imports" ] || { echo "FAILED: no imports read from $program"; exit 1; }
echo "imports: $(echo $imports)"
status=0
for dll in $imports; do
    case "$(echo "$dll" | tr '[:upper:]' '[:lower:]')" in
        kernel32.dll | user32.dll | gdi32.dll | shell32.dll | advapi32.dll | msvcrt.dll) ;;
        *) echo "FAILED: $program imports $dll, which a Windows machine may not have"; status=1 ;;
    esac
done
grep -qa webgpu_wrapper.dll "$program" || { echo "FAILED: Dawn's DLL is not named for loading later"; status=1; }
exit $status
