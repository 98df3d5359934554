# Unicode character records (Unicode 10.0 code points) packed at build time
# from Debian's unicode-data package.
set(UNICODE_DATA_DIR /usr/share/unicode CACHE PATH "Unicode Character Database folder")
set(unicode_inputs
  ${UNICODE_DATA_DIR}/UnicodeData.txt ${UNICODE_DATA_DIR}/DerivedAge.txt
  ${UNICODE_DATA_DIR}/Scripts.txt ${UNICODE_DATA_DIR}/EastAsianWidth.txt
  ${UNICODE_DATA_DIR}/LineBreak.txt)
foreach(input ${unicode_inputs})
  if(NOT EXISTS ${input})
    message(FATAL_ERROR "${input} is missing: install the unicode-data package")
  endif()
endforeach()
add_executable(unicode_pack ${CMAKE_CURRENT_SOURCE_DIR}/data/tools/unicode_pack.cpp)
set(unicode_out ${CMAKE_CURRENT_BINARY_DIR}/data/unicode_records_table.cpp)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/data)
add_custom_command(
  OUTPUT ${unicode_out}
  COMMAND unicode_pack ${UNICODE_DATA_DIR} ${unicode_out}
  DEPENDS unicode_pack ${unicode_inputs}
  COMMENT "Packing the Unicode character records"
  VERBATIM)
target_sources(engine_data PRIVATE ${unicode_out})
