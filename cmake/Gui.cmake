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

# calvorix_gui_library(<name> LAYER <layer> [SOURCES <files...>] [LIBS <targets...>])
# One library of the main program, its folder on its users' include path.
# <layer> names its folder's line of cmake/Layers.txt (resources,
# foundation, clients, core, panels, pages, wizard, program), so that the
# CMakeLists.txt says where the library stands; the layers' check of the
# whole tree (cmake/Layers.cmake) refuses any link or include against them.
# "panels" holds the widgets and dialogs that pages of more than one area
# open (an option dialog of a task, a wizard page), so that no page links
# another. "wizard" holds the cleanup wizard, which shows pages of several
# areas (registry, free space, traces, optimisation) in one dialog.
# A library without sources yet is an interface library, which carries its
# links until its first source makes it a static library.
function(calvorix_gui_library name)
  cmake_parse_arguments(L "" "LAYER" "SOURCES;LIBS" ${ARGN})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  calvorix_layer_of("${folder}" layer)
  if(NOT L_LAYER STREQUAL layer)
    message(FATAL_ERROR "${name}: LAYER ${L_LAYER}, but cmake/Layers.txt puts ${folder} in '${layer}'")
  endif()

  if(L_SOURCES)
    add_library(${name} STATIC ${L_SOURCES})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PUBLIC ${L_LIBS} Qt6::Widgets)
    calvorix_unity(${name})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${L_LIBS} Qt6::Widgets)
  endif()
endfunction()

# calvorix_gui_test(<name> SOURCES <files...> [LIBS <targets...>] [SCREEN]
#                   [DEPENDS <targets...>] [PROGRAM <part>])
# One Qt Test class and its CTest entry <name>. The class is the one its
# sources register (CALVORIX_GUI_TEST_MAIN and its kin, TestMain.h). In the
# main program's folders (gui/) the classes of one folder whose first
# library is the same are compiled together, in batches, into one test
# program (<library>_qtests), which links what all of them link; pages'
# tests so link only their own page and what lies below it. Elsewhere a
# test keeps a program of its own, the target <name>, which may also use
# Qt Test's own main. The entry runs the program with the class's name, in
# a process of its own. It runs with Qt's offscreen platform; a SCREEN
# test starts its own X server instead (its class is registered with
# CALVORIX_SCREEN_TEST_MAIN of ScreenTest.h) and keeps its pictures under
# <build>/screenshots. DEPENDS names what the test runs besides its program.
# PROGRAM puts the class into another program of its folder
# (<library>_<part>_qtests), for a class whose libraries cannot link beside
# the others'.
function(calvorix_gui_test name)
  cmake_parse_arguments(T "SCREEN" "PROGRAM" "SOURCES;LIBS;DEPENDS" ${ARGN})
  set(classes "")
  foreach(source IN LISTS T_SOURCES)
    get_filename_component(path ${source} ABSOLUTE)
    file(STRINGS ${path} registrations REGEX "^CALVORIX_[A-Z_]+_MAIN\\([A-Za-z0-9_]+\\)")
    foreach(registration IN LISTS registrations)
      string(REGEX REPLACE "^CALVORIX_[A-Z_]+_MAIN\\(([A-Za-z0-9_]+)\\).*" "\\1" class "${registration}")
      list(APPEND classes ${class})
    endforeach()
  endforeach()
  list(LENGTH classes count)
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${CMAKE_SOURCE_DIR}/gui/" in_gui)
  if(count GREATER 1 OR (count EQUAL 0 AND in_gui EQUAL 0))
    message(FATAL_ERROR "${name}: its sources must register exactly one test class "
                        "(CALVORIX_GUI_TEST_MAIN and its kin at the start of a line, TestMain.h); "
                        "they register ${count}: ${classes}")
  endif()

  if(in_gui EQUAL 0)
    if(T_LIBS)
      list(GET T_LIBS 0 first)
    else()
      set(first calvorix_gui_test_support)
    endif()
    if(T_PROGRAM)
      string(APPEND first _${T_PROGRAM})
    endif()
    calvorix_gui_test_program(${first} program)
    target_sources(${program} PRIVATE ${T_SOURCES})
  else()
    set(program ${name})
    add_executable(${program} ${T_SOURCES})
    set_target_properties(${program} PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${program} PRIVATE calvorix_gui_test_support Qt6::Test Qt6::Widgets)
    if(classes)
      calvorix_gui_test_entries_file(${program})
    endif()
  endif()
  target_link_libraries(${program} PRIVATE ${T_LIBS})
  if(T_DEPENDS)
    add_dependencies(${program} ${T_DEPENDS})
  endif()
  set_property(TARGET ${program} APPEND PROPERTY CALVORIX_GUI_TEST_CLASSES ${classes})

  add_test(NAME ${name} COMMAND ${program} ${classes})
  set(environment
    "CALVORIX_BIN_DIR=${CALVORIX_BIN_DIR}"
    "CALVORIX_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "CALVORIX_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")
  if(NOT T_SCREEN)
    list(APPEND environment "QT_QPA_PLATFORM=offscreen")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 300 LABELS gui)
  set_property(GLOBAL PROPERTY CALVORIX_GUI_TEST_RUN_${name} ${program} ${classes})
endfunction()

# calvorix_gui_test_variant(<name> OF <test> [ARGS <arguments...>]
#                           [ENVIRONMENT <VAR=value...>])
# Another CTest entry of <test>'s class: its environment, labels and
# timeout as they stand now, with Qt Test arguments (the test functions to
# run) and variables added.
function(calvorix_gui_test_variant name)
  cmake_parse_arguments(V "" "OF" "ARGS;ENVIRONMENT" ${ARGN})
  get_property(run GLOBAL PROPERTY CALVORIX_GUI_TEST_RUN_${V_OF})
  if(NOT run)
    message(FATAL_ERROR "${name}: ${V_OF} is no calvorix_gui_test")
  endif()
  add_test(NAME ${name} COMMAND ${run} ${V_ARGS})
  get_test_property(${V_OF} ENVIRONMENT environment)
  get_test_property(${V_OF} LABELS labels)
  get_test_property(${V_OF} TIMEOUT timeout)
  list(APPEND environment ${V_ENVIRONMENT})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" LABELS "${labels}" TIMEOUT ${timeout})
endfunction()

# The folder's test program for the classes whose first library is <first>,
# made on its first class.
function(calvorix_gui_test_program first out)
  get_property(program DIRECTORY PROPERTY CALVORIX_GUI_TEST_PROGRAM_${first})
  if(NOT program)
    set(program ${first}_qtests)
    if(TARGET ${program})
      get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
      set(program ${first}_${folder}_qtests)
    endif()
    add_executable(${program})
    # Several entries run it: the link-layer check counts it as a test.
    set_target_properties(${program} PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
      CALVORIX_SHARED_TEST_PROGRAM TRUE)
    target_link_libraries(${program} PRIVATE calvorix_gui_test_support Qt6::Test Qt6::Widgets)
    # The tests' own code: Qt Test macros and widget set-up, which take about
    # twice as long to compile optimised and run no faster for it; the code
    # under test keeps the build's optimisation in its libraries.
    target_compile_options(${program} PRIVATE -O0)
    # A batch includes its sources as headers, and GCC then warns of a class
    # of the batch that uses a type of a source's anonymous namespace (a
    # lambda capturing a fixture), which is harmless within one unit.
    target_compile_options(${program} PRIVATE -Wno-subobject-linkage)
    calvorix_gui_test_entries_file(${program})
    calvorix_unity(${program})
    set_property(DIRECTORY PROPERTY CALVORIX_GUI_TEST_PROGRAM_${first} ${program})
  endif()
  set(${out} ${program} PARENT_SCOPE)
endfunction()

# Gives <program> the shared main and the list of its classes that have an
# entry, written when the folder has been read.
function(calvorix_gui_test_entries_file program)
  target_link_libraries(${program} PRIVATE calvorix_gui_test_main)
  set(entries ${CMAKE_CURRENT_BINARY_DIR}/${program}_entries.cpp)
  target_sources(${program} PRIVATE ${entries})
  set_source_files_properties(${entries} PROPERTIES CALVORIX_UNITY_EXCLUDE ON)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL calvorix_gui_test_entries [[${program}]] [[${entries}]])")
endfunction()

# Writes the list of <program>'s classes that have an entry (kTestEntries of
# TestMain.cpp), only when its text changes.
function(calvorix_gui_test_entries program file)
  get_target_property(classes ${program} CALVORIX_GUI_TEST_CLASSES)
  set(content "// Made by the build: the test classes of ${program} that have a test entry.\n")
  string(APPEND content "extern const char* const kTestEntries[] = {\n")
  foreach(class IN LISTS classes)
    string(APPEND content "  \"${class}\",\n")
  endforeach()
  string(APPEND content "  nullptr};\n")
  calvorix_write_if_changed(${file} "${content}")
endfunction()
