# Release hardening, for every target: fortified libc calls, stack canaries, control-flow
# protection, a position-independent executable with read-only relocations bound at start,
# and a stack that cannot execute.
option(ZELKO_HARDEN "Compile and link with release hardening flags" OFF)
if(ZELKO_HARDEN)
  if(ZELKO_ASAN OR ZELKO_TSAN OR ZELKO_FUZZ)
    message(FATAL_ERROR "ZELKO_HARDEN is for release builds, not sanitizer or fuzz builds")
  endif()
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # _FORTIFY_SOURCE acts only with optimisation; the compiler may predefine a lower level.
  add_compile_options(
    -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3
    -fstack-protector-strong
    -fcf-protection=full)
  add_link_options(-Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
endif()
