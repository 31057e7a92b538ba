# Writes OUTPUT, a header holding the bytes of INPUT as the array NAME.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  " bytes "${bytes}")
get_filename_component(input_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}" "// The bytes of ${input_name}, written at build time by embed-file.cmake.\n#pragma once\n\nstatic const unsigned char ${NAME}[] = {\n  ${bytes}\n};\n")
