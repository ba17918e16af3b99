# Warnings every target of ours compiles with; the listed ones are errors.
add_library(zelko_warnings INTERFACE)
target_compile_options(zelko_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
  -Wimplicit-fallthrough
  -Werror=return-type -Werror=uninitialized -Werror=format-security
  -Werror=implicit-fallthrough -Werror=unused-result -Werror=shadow
  -Werror=non-virtual-dtor -Werror=switch -Werror=unused-variable
  -Werror=vla)
# GCC 12 reports false maybe-uninitialized positives inside the standard library when
# sanitizers are on; keep the error for ordinary builds only.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  if(ZELKO_ASAN OR ZELKO_TSAN)
    target_compile_options(zelko_warnings INTERFACE -Wno-error=maybe-uninitialized)
  else()
    target_compile_options(zelko_warnings INTERFACE -Werror=maybe-uninitialized)
  endif()
endif()
target_link_options(zelko_warnings INTERFACE -Wl,-z,defs)
