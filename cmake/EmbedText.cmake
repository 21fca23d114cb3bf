# Writes INPUT's bytes as a comma-separated list of C char values into OUTPUT, for an array
# initialiser (`#include`d between braces). The output is only touched when it changes.
file(READ "${INPUT}" _hex HEX)
# 32 hex digits, 16 bytes, to a line.
string(REPEAT "[0-9a-f]" 32 _line)
string(REGEX REPLACE "(${_line})" "\\1\n" _hex "${_hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
file(WRITE "${OUTPUT}.new" "// Made from ${INPUT} at build time.\n${_bytes}\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
