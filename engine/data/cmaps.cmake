# The built-in CMaps, packed at build time from the CMap resources of
# poppler-data by a small tool: a binary file of range tables that the
# assembler includes, and the generated table of static records.
set(ORVANE_CMAP_DIR /usr/share/poppler/cMap CACHE PATH "Folder of the CMap resource files (poppler-data)")

add_executable(cmap_pack ${CMAKE_CURRENT_SOURCE_DIR}/data/tools/cmap_pack.cpp)

set(cmap_list ${CMAKE_CURRENT_SOURCE_DIR}/data/cmap_list.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${cmap_list})
file(STRINGS ${cmap_list} cmap_lines REGEX "^[^#]")
set(cmap_files)
foreach(line ${cmap_lines})
  string(REGEX REPLACE "^[^ ]+ ([^ ]+) .*$" "\\1" file "${line}")
  if(NOT file STREQUAL "-")
    list(APPEND cmap_files ${ORVANE_CMAP_DIR}/${file})
  endif()
endforeach()

set(cmap_out ${CMAKE_CURRENT_BINARY_DIR}/data)
file(MAKE_DIRECTORY ${cmap_out})
add_custom_command(
  OUTPUT ${cmap_out}/cmaps.bin ${cmap_out}/cmaps_blob.S ${cmap_out}/cmaps_table.cpp
  COMMAND cmap_pack ${cmap_list} ${ORVANE_CMAP_DIR}
          ${cmap_out}/cmaps.bin ${cmap_out}/cmaps_blob.S ${cmap_out}/cmaps_table.cpp
  DEPENDS cmap_pack ${cmap_list} ${cmap_files}
  COMMENT "Packing the built-in CMaps"
  VERBATIM)
set_source_files_properties(${cmap_out}/cmaps_blob.S PROPERTIES OBJECT_DEPENDS ${cmap_out}/cmaps.bin)
target_sources(engine_data PRIVATE ${cmap_out}/cmaps_blob.S ${cmap_out}/cmaps_table.cpp)
