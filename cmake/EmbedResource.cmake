# Turns one file into a C array: cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... -P EmbedResource.cmake
file(READ "${INPUT}" content HEX)
file(SIZE "${INPUT}" size)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <stddef.h>\n"
  "extern \"C\" const unsigned char ${SYMBOL}[] = {\n  ${bytes}0x00\n};\n"
  "extern \"C\" const size_t ${SYMBOL}_SIZE = ${size};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
