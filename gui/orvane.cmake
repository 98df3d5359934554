# Orvane: the toolkit-free rules (tested without a display) and the program.
set(ORVANE_RULE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/settings.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/command_line.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dialog_rules.cpp)
add_library(orvane_rules STATIC ${ORVANE_RULE_SOURCES})
target_include_directories(orvane_rules PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(orvane_rules PUBLIC platform)

find_package(wxWidgets REQUIRED COMPONENTS core base)
include(${wxWidgets_USE_FILE})
file(GLOB ORVANE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
list(REMOVE_ITEM ORVANE_SOURCES ${ORVANE_RULE_SOURCES})
add_executable(Orvane ${ORVANE_SOURCES})
set_target_properties(Orvane PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
target_link_libraries(Orvane PRIVATE orvane_rules ${wxWidgets_LIBRARIES})
