# zelko_embed(<target> <symbol> <root> <file>...): generates an object library <target> holding
# the files' bytes (assembled with .incbin, so large assets cost no compile time) and a table
#   extern const zelko::EmbeddedFile <symbol>[]; extern const std::size_t <symbol>_count;
# whose paths are relative to <root>. See src/util/embedded.hpp.
function(zelko_embed target name root)
  set(files ${ARGN})
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/${target}.S")
  set(cpp "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  set(asm_text "    .section .rodata\n")
  set(cpp_text "#include \"util/embedded.hpp\"\n\nextern \"C\" {\n")
  set(table "")
  set(i 0)
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel "${root}" "${f}")
    string(APPEND asm_text "    .balign 16\n    .global ${name}_${i}\n${name}_${i}:\n    .incbin \"${f}\"\n    .global ${name}_${i}_end\n${name}_${i}_end:\n    .byte 0\n")
    string(APPEND cpp_text "extern const char ${name}_${i}[];\nextern const char ${name}_${i}_end[];\n")
    string(APPEND table "  {\"${rel}\", {${name}_${i}, static_cast<std::size_t>(${name}_${i}_end - ${name}_${i})}},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  string(APPEND asm_text "    .section .note.GNU-stack,\"\",@progbits\n")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    # Data only, so compatible with indirect-branch tracking and shadow stacks; without
    # this note the linker would drop both from a control-flow-protected executable.
    string(APPEND asm_text "    .section .note.gnu.property,\"a\"\n    .p2align 3\n"
      "    .long 4\n    .long 16\n    .long 5\n    .asciz \"GNU\"\n"
      "    .long 0xc0000002\n    .long 4\n    .long 3\n    .p2align 3\n")
  endif()
  string(APPEND cpp_text "}\n\nextern const zelko::EmbeddedFile ${name}[] = {\n${table}  {{}, {}},\n};\n")
  string(APPEND cpp_text "extern const std::size_t ${name}_count = ${i};\n")
  file(CONFIGURE OUTPUT "${asm}" CONTENT "${asm_text}" @ONLY)
  file(CONFIGURE OUTPUT "${cpp}" CONTENT "${cpp_text}" @ONLY)
  add_library(${target} OBJECT "${asm}" "${cpp}")
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${files}")
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src")
endfunction()
