# Turns one file into a C++ source that defines it as a std::string_view, so
# that a program carries the file's bytes and needs no copy of it on disk.
#   cmake -DINPUT=file -DOUTPUT=generated.cpp -DSYMBOL=kName -DHEADER=dir/Decl.h -P EmbedFile.cmake
# HEADER declares `extern const std::string_view SYMBOL;`. Every byte is
# written as a \xNN escape, so no content of the file can end the literal or
# be read as anything but its bytes.
foreach(var INPUT OUTPUT SYMBOL HEADER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedFile.cmake needs -D${var}=...")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
set(lines "")
set(at 0)
while(at LESS hexLength)
  # 32 bytes to a line of source.
  string(SUBSTRING "${hex}" ${at} 64 chunk)
  string(REGEX REPLACE "(..)" "\\\\x\\1" chunk "${chunk}")
  string(APPEND lines "    \"${chunk}\"\n")
  math(EXPR at "${at} + 64")
endwhile()

file(WRITE "${OUTPUT}"
"// Generated from ${INPUT} by EmbedFile.cmake at build time; edit that file.
#include \"${HEADER}\"

const std::string_view ${SYMBOL}{
    \"\"
${lines}    , ${size}};
")
