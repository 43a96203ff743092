# Turns one file into a C++ source that defines a byte array and its size, so the program carries its
# page and images in memory. Run as a script: cmake -DIN=... -DOUT=... -DNAME=... -P embed.cmake
file(READ "${IN}" content HEX)
string(LENGTH "${content}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," content "${content}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${NAME}; do not edit.\n"
  "#include <cstddef>\n"
  "namespace tamberlo::assets {\n"
  "extern const unsigned char ${NAME}_data[];\n"
  "extern const std::size_t ${NAME}_size;\n"
  "const unsigned char ${NAME}_data[] = {${content} 0};\n"
  "const std::size_t ${NAME}_size = ${size};\n"
  "}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
