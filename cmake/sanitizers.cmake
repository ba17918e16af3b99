if(ZELKO_ASAN AND ZELKO_TSAN)
  message(FATAL_ERROR "ZELKO_ASAN and ZELKO_TSAN cannot be combined")
endif()
if(ZELKO_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZELKO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# Sanitizer builds only run tests: -O1 is what the sanitizers are made for (fast enough, exact
# stacks) and line tables are all their reports read, so they compile in far less time than
# at -O2 -g. Given after the build type's flags, these win.
if(ZELKO_ASAN OR ZELKO_TSAN)
  add_compile_options(-O1 -g1)
endif()
