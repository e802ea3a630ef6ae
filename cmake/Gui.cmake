# Helpers of the main program's folders (gui/): its libraries, layered so
# that each links only those below it, and its Qt Test programs.

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Svg Test)

# Qt Test hands every program that links it the absolute build and source
# folders (QT_TESTCASE_BUILDDIR, QT_TESTCASE_SOURCEDIR) for QFINDTESTDATA,
# which no test here uses (they find files at run time, BuildTree.h). Baked
# into the command line and the test's main, they made every Qt Test unit
# of a clone in another folder miss the compiler cache; only Qt Test's own
# macro is kept.
set_property(TARGET Qt6::Test PROPERTY INTERFACE_COMPILE_DEFINITIONS QT_TESTLIB_LIB)

# The layers, lowest first. A library may link only libraries of lower
# layers; two pages never link each other.
# "panels" holds the widgets and dialogs that pages of more than one area
# open (an option dialog of a task, a wizard page), so that no page links
# another. "wizard" holds the cleanup wizard, which shows pages of several
# areas (registry, free space, traces, optimisation) in one dialog.
set(CALVORIX_GUI_LAYERS resources foundation clients core panels pages wizard)

# calvorix_gui_library(<name> LAYER <layer> [SOURCES <files...>] [LIBS <targets...>])
# One library of the main program, its folder on its users' include path.
# A layer whose Parts have not been built yet has no sources: its library
# is then an interface library, which carries its place in the layers and
# its links until its first source makes it a static library.
function(calvorix_gui_library name)
  cmake_parse_arguments(L "" "LAYER" "SOURCES;LIBS" ${ARGN})
  list(FIND CALVORIX_GUI_LAYERS "${L_LAYER}" rank)
  if(rank LESS 0)
    message(FATAL_ERROR "${name}: unknown layer '${L_LAYER}' (one of ${CALVORIX_GUI_LAYERS})")
  endif()
  foreach(lib IN LISTS L_LIBS)
    get_property(lib_rank GLOBAL PROPERTY CALVORIX_GUI_RANK_${lib})
    if(NOT "${lib_rank}" STREQUAL "" AND NOT lib_rank LESS rank)
      message(FATAL_ERROR "${name} (${L_LAYER}) may not link ${lib}: only libraries of the layers below it")
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY CALVORIX_GUI_RANK_${name} ${rank})

  if(L_SOURCES)
    add_library(${name} STATIC ${L_SOURCES})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_LIBS} Qt6::Widgets)
    calvorix_unity(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_LIBS} Qt6::Widgets)
  endif()
endfunction()

# calvorix_gui_test(<name> SOURCES <files...> LIBS <targets...> [SCREEN])
# A Qt Test program registered with CTest. It runs with Qt's offscreen
# platform; a SCREEN test starts its own X server instead (its main is
# CALVORIX_SCREEN_TEST_MAIN of ScreenTest.h) and keeps its pictures under
# <build>/screenshots.
function(calvorix_gui_test name)
  cmake_parse_arguments(T "SCREEN" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} calvorix_gui_test_support Qt6::Test Qt6::Widgets)
  add_test(NAME ${name} COMMAND ${name})
  set(environment
    "CALVORIX_BIN_DIR=${CALVORIX_BIN_DIR}"
    "CALVORIX_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "CALVORIX_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")
  if(NOT T_SCREEN)
    list(APPEND environment "QT_QPA_PLATFORM=offscreen")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 300 LABELS gui)
endfunction()
