# Every header under src/ compiles on its own, included first and twice: a header that
# leans on what its includer happened to include before it, or lacks its guard, fails here.
file(GLOB_RECURSE zelko_headers RELATIVE "${PROJECT_SOURCE_DIR}/src" CONFIGURE_DEPENDS
     "${PROJECT_SOURCE_DIR}/src/*.hpp")
set(zelko_header_units)
foreach(header IN LISTS zelko_headers)
  string(MAKE_C_IDENTIFIER "${header}" unit)
  set(source "${CMAKE_BINARY_DIR}/header_check/${unit}.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "#include \"${header}\"\n#include \"${header}\"\n")
  list(APPEND zelko_header_units "${source}")
endforeach()
add_library(zelko_header_check OBJECT ${zelko_header_units})
target_link_libraries(zelko_header_check PRIVATE zelko_linux zelko_warnings)
# Only the compiler's verdict matters, not the code.
target_compile_options(zelko_header_check PRIVATE -O0 -g0)
