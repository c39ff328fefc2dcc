# Data files embedded into a library at build time.
#
# tessalo_embed_data(<target> <dir>): every file <dir>/<module>/data/<name>.<ext> becomes the
# symbol `embedded::<module>_<name>_<ext>` (a `const std::string_view` over the file's bytes,
# followed by a terminating NUL that is not part of the view). Sources declare it themselves:
#   namespace embedded { extern const std::string_view native_catalog_fallback_catalog_json; }
# Run as a script (-P) it converts one file: -DINPUT=... -DOUTPUT=... -DSYMBOL=...

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  file(SIZE "${INPUT}" size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(([^,]*,){32})" "\\1\n" bytes "${bytes}")
  file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#include <string_view>\nnamespace embedded {\nnamespace {\nconst char bytes[] = {\n${bytes}'\\0'};\n}\nextern const std::string_view ${SYMBOL};\nconst std::string_view ${SYMBOL}{bytes, ${size}};\n}\n")
  return()
endif()

set(TESSALO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(tessalo_embed_data target dir)
  file(GLOB files LIST_DIRECTORIES false CONFIGURE_DEPENDS ${dir}/*/data/*)
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel ${dir} ${f})
    string(REGEX REPLACE "/data/" "_" symbol "${rel}")
    string(MAKE_C_IDENTIFIER "${symbol}" symbol)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${f} -DOUTPUT=${out} -DSYMBOL=${symbol} -P ${TESSALO_EMBED_SCRIPT}
      DEPENDS ${f} ${TESSALO_EMBED_SCRIPT}
      COMMENT "Embedding ${rel}" VERBATIM)
    target_sources(${target} PRIVATE ${out})
  endforeach()
endfunction()
