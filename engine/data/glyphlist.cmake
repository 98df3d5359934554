# The Adobe Glyph List, packed into generated source at build time, and the
# hand-written encoding tables beside it.
add_executable(glyphlist_pack ${CMAKE_CURRENT_SOURCE_DIR}/data/tools/glyphlist_pack.cpp)

set(glyphlist_txt ${CMAKE_CURRENT_SOURCE_DIR}/data/agl/glyphlist.txt)
set(glyphlist_out ${CMAKE_CURRENT_BINARY_DIR}/data/glyphlist_table.cpp)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/data)
add_custom_command(
  OUTPUT ${glyphlist_out}
  COMMAND glyphlist_pack ${glyphlist_txt} ${glyphlist_out}
  DEPENDS glyphlist_pack ${glyphlist_txt}
  COMMENT "Packing the glyph list"
  VERBATIM)
target_sources(engine_data PRIVATE ${glyphlist_out} ${CMAKE_CURRENT_SOURCE_DIR}/data/encodings.cpp)
