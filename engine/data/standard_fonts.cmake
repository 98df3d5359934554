# The 14 standard PDF fonts, built in: the bare CFF program of each OpenType
# file of Debian's fonts-urw-base35 (metric-compatible free designs) is cut out
# at build time and embedded with .incbin, so the program needs no font files
# at run time, together with the advance of each glyph as FreeType measures
# it. The order is the lookup order of engine/text/standard_fonts.cpp.
set(GF_URW_BASE35_DIR /usr/share/fonts/opentype/urw-base35 CACHE PATH
  "Folder of the fonts-urw-base35 OpenType files")

set(gf_standard_font_files
  D050000L                 # ZapfDingbats
  StandardSymbolsPS        # Symbol
  NimbusRoman-BoldItalic   # Times-BoldItalic
  NimbusRoman-Bold         # Times-Bold
  NimbusRoman-Italic       # Times-Italic
  NimbusRoman-Regular      # Times-Roman
  NimbusSans-BoldItalic    # Helvetica-BoldOblique
  NimbusSans-Bold          # Helvetica-Bold
  NimbusSans-Italic        # Helvetica-Oblique
  NimbusSans-Regular       # Helvetica
  NimbusMonoPS-BoldItalic  # Courier-BoldOblique
  NimbusMonoPS-Bold        # Courier-Bold
  NimbusMonoPS-Italic      # Courier-Oblique
  NimbusMonoPS-Regular)    # Courier

add_executable(cff_extract ${CMAKE_CURRENT_LIST_DIR}/cff_extract.cpp)
add_executable(advance_pack ${CMAKE_CURRENT_LIST_DIR}/tools/advance_pack.cpp)
target_include_directories(advance_pack PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(advance_pack PRIVATE Freetype::Freetype)

set(gf_std_dir ${CMAKE_CURRENT_BINARY_DIR}/standard_fonts)
file(MAKE_DIRECTORY ${gf_std_dir})
set(gf_std_programs)
set(gf_std_asm_fonts)
set(gf_std_asm_index)
set(gf_std_advances)
set(gf_std_asm_advances)
set(gf_std_asm_advance_index)
set(gf_std_n 0)
foreach(name ${gf_standard_font_files})
  set(otf ${GF_URW_BASE35_DIR}/${name}.otf)
  if(NOT EXISTS ${otf})
    message(FATAL_ERROR "${otf} not found: install Debian's fonts-urw-base35")
  endif()
  set(cff ${gf_std_dir}/${name}.cff)
  add_custom_command(OUTPUT ${cff}
    COMMAND cff_extract ${otf} ${cff}
    DEPENDS cff_extract ${otf}
    COMMENT "Extracting the CFF program of ${name}"
    VERBATIM)
  list(APPEND gf_std_programs ${cff})
  set(adv ${gf_std_dir}/${name}.adv)
  add_custom_command(OUTPUT ${adv}
    COMMAND advance_pack ${cff} ${adv}
    DEPENDS advance_pack ${cff}
    COMMENT "Measuring the advances of ${name}"
    VERBATIM)
  list(APPEND gf_std_advances ${adv})
  string(APPEND gf_std_asm_advances
    "  .balign 4\n"
    "gf_std_advance_${gf_std_n}:\n"
    "  .incbin \"${adv}\"\n")
  string(APPEND gf_std_asm_advance_index
    "  .long gf_std_advance_${gf_std_n} - gf_standard_advance_base\n")
  string(APPEND gf_std_asm_fonts
    "  .balign 16\n"
    "gf_std_font_${gf_std_n}:\n"
    "  .incbin \"${cff}\"\n"
    "gf_std_font_${gf_std_n}_end:\n")
  string(APPEND gf_std_asm_index
    "  .long gf_std_font_${gf_std_n} - gf_standard_font_base, "
    "gf_std_font_${gf_std_n}_end - gf_std_font_${gf_std_n}\n")
  math(EXPR gf_std_n "${gf_std_n} + 1")
endforeach()

# One read-only section: the programs, each on a 16-byte boundary, then an
# index of (offset from the base, length) pairs.
set(gf_std_asm ${gf_std_dir}/standard_fonts.S)
file(GENERATE OUTPUT ${gf_std_asm} CONTENT
"  .section .rodata.gf_standard_fonts,\"a\",@progbits
  .balign 16
  .globl gf_standard_font_base
  .type gf_standard_font_base, @object
gf_standard_font_base:
${gf_std_asm_fonts}  .balign 4
  .globl gf_standard_font_index
  .type gf_standard_font_index, @object
gf_standard_font_index:
${gf_std_asm_index}  .size gf_standard_font_index, . - gf_standard_font_index
  .balign 4
  .globl gf_standard_advance_base
  .type gf_standard_advance_base, @object
gf_standard_advance_base:
${gf_std_asm_advances}  .balign 4
  .globl gf_standard_advance_index
  .type gf_standard_advance_index, @object
gf_standard_advance_index:
${gf_std_asm_advance_index}  .size gf_standard_advance_index, . - gf_standard_advance_index
  .section .note.GNU-stack,\"\",@progbits
")
set_source_files_properties(${gf_std_asm} PROPERTIES OBJECT_DEPENDS "${gf_std_programs};${gf_std_advances}")
target_sources(engine_data PRIVATE ${gf_std_asm} ${gf_std_programs} ${gf_std_advances})
