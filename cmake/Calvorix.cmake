# Helpers shared by every folder's CMakeLists.txt.

# calvorix_add_folders(<folders...>)
# Adds each folder below the current one. A listed folder without a
# CMakeLists.txt stops the configuration: it is a typo or a folder removed
# without its entry, never something to skip quietly.
macro(calvorix_add_folders)
  foreach(calvorix_folder IN ITEMS ${ARGN})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${calvorix_folder}/CMakeLists.txt)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${calvorix_folder} is listed but has no CMakeLists.txt")
    endif()
    add_subdirectory(${calvorix_folder})
  endforeach()
endmacro()

# calvorix_runtime_library(<out> <library file>)
# The run-time name of a host library the build found ("libz.so.1" for
# /usr/lib/.../libz.so), by which the platform loads it on first use
# (win::host::OpenHostLibrary), so that a program needs no development
# package to load it.
function(calvorix_runtime_library out library)
  file(REAL_PATH ${library} library_file)
  string(REGEX REPLACE "(\\.so\\.[0-9]+).*$" "\\1" runtime_file ${library_file})
  get_filename_component(runtime_name ${runtime_file} NAME)
  set(${out} ${runtime_name} PARENT_SCOPE)
endfunction()

# calvorix_setup_step(<file> NAME <name> LIBRARY <library> COMMAND <command line>)
# Registers a set-up step of the machine: the prefix tool's `init` loads
# <library> from the programs' folder and calls its DllInstall(TRUE, <command
# line>), environment variables expanded. Steps run in <file> order.
function(calvorix_setup_step file)
  cmake_parse_arguments(S "" "NAME;LIBRARY;COMMAND" "" ${ARGN})
  file(GENERATE OUTPUT ${CALVORIX_BIN_DIR}/setup-steps/${file}.step
       CONTENT "name=${S_NAME}\nlibrary=${S_LIBRARY}\ncommand=${S_COMMAND}\n")
endfunction()

# calvorix_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#               [PROGRAM <program>])
# A GoogleTest program registered with CTest. Each test gets a fresh prefix
# from its fixture, so tests run in parallel safely.
# With PROGRAM, the CTest entry <name> runs the tests that its own sources
# define in <program>, a program that entries of the folder with the same
# libraries share: their sources compile in batches together and it links
# once, and each entry is still a process of its own (a crash stays in its
# entry). A source that installs something for every test of its program
# (a global test environment) keeps a program of its own: the other entries
# would get it too.
function(calvorix_test name)
  cmake_parse_arguments(T "" "PROGRAM" "SOURCES;LIBS;LABELS" ${ARGN})
  set(program ${name})
  if(T_PROGRAM)
    set(program ${T_PROGRAM})
  endif()
  set_property(GLOBAL PROPERTY CALVORIX_TEST_PROGRAM_${name} ${program})
  if(TARGET ${program})
    get_target_property(libs ${program} CALVORIX_TEST_LIBS)
    if(NOT "${libs}" STREQUAL "${T_LIBS}")
      message(FATAL_ERROR "calvorix_test(${name}): the entries of ${program} link the same libraries (${libs})")
    endif()
    get_target_property(present ${program} SOURCES)
    foreach(source IN LISTS T_SOURCES)
      if(NOT source IN_LIST present)
        target_sources(${program} PRIVATE ${source})
      endif()
    endforeach()
  else()
    add_executable(${program} ${T_SOURCES})
    set_target_properties(${program} PROPERTIES CALVORIX_TEST_LIBS "${T_LIBS}")
    # A test's own sources are mostly GoogleTest's macros, which cost twice
    # as long to compile optimised and run no faster for it; the code under
    # test keeps the build's optimisation in its libraries.
    target_compile_options(${program} PRIVATE -O0)
    # Most of a test source's compile time is the headers it parses
    # (GoogleTest, the platform): its sources compile in batches, as the
    # large libraries do.
    calvorix_unity(${program})
    # GCC takes every source of a batch for a header and warns of a test
    # class there whose fixture lies in an anonymous namespace, which is
    # harmless in a source compiled once.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      set_target_properties(${program} PROPERTIES CALVORIX_UNITY_COMPILE_OPTIONS -Wno-subobject-linkage)
    endif()
    if(T_PROGRAM)
      target_link_libraries(${program} PRIVATE ${T_LIBS} calvorix_test_sources_main GTest::gtest Threads::Threads)
      set_target_properties(${program} PROPERTIES CALVORIX_SHARED_TEST_PROGRAM TRUE)
    else()
      target_link_libraries(${program} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    endif()
    # The shared test pieces (tests/support); a generator expression, because
    # the platform's tests are configured before that folder.
    target_link_libraries(${program} PRIVATE $<TARGET_NAME_IF_EXISTS:calvorix_test_support>)
    set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  endif()
  add_test(NAME ${name} COMMAND ${program})
  set(environment "CALVORIX_BIN_DIR=${CALVORIX_BIN_DIR}" "CALVORIX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(T_PROGRAM)
    # The entry's own sources, relative to the tree (TestSourcesMain.cpp).
    set(own "")
    foreach(source IN LISTS T_SOURCES)
      if(source MATCHES "\\.cpp$" AND NOT source MATCHES "^\\$<")
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${path})
        list(APPEND own ${relative})
      endif()
    endforeach()
    list(JOIN own ":" own)
    list(APPEND environment "CALVORIX_TEST_SOURCES=${own}")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 600)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# calvorix_test_parts(<program> [TIMEOUT <s>] <entry> <filter> [<entry> <filter> ...])
# Runs the tests of a long program that each GoogleTest <filter> names as a
# CTest entry of its own, so that ctest -j keeps every core busy; the
# program's own entry runs every test no part names, so each test still runs
# once and a new test is never left out. Filters must not overlap. Call it
# after the program's other test properties are set: the entries take its
# environment, timeout, labels and locks.
function(calvorix_test_parts name)
  cmake_parse_arguments(P "" "TIMEOUT" "" ${ARGN})
  set(parts ${P_UNPARSED_ARGUMENTS})
  list(LENGTH parts count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "calvorix_test_parts(${name}): give entry and filter pairs")
  endif()
  get_property(program GLOBAL PROPERTY CALVORIX_TEST_PROGRAM_${name})
  if(NOT program)
    set(program ${name})
  endif()
  get_test_property(${name} TIMEOUT timeout)
  if(P_TIMEOUT)
    set(timeout ${P_TIMEOUT})
  endif()
  set(named "")
  while(parts)
    list(POP_FRONT parts entry filter)
    add_test(NAME ${entry} COMMAND ${program} --gtest_filter=${filter})
    set_tests_properties(${entry} PROPERTIES TIMEOUT ${timeout})
    foreach(property ENVIRONMENT LABELS RESOURCE_LOCK RUN_SERIAL)
      get_test_property(${name} ${property} value)
      if(value)
        set_property(TEST ${entry} PROPERTY ${property} "${value}")
      endif()
    endforeach()
    string(APPEND named ":${filter}")
  endwhile()
  string(SUBSTRING "${named}" 1 -1 named)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-${named}")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout})
endfunction()

# calvorix_platform_module(<module> SOURCES <files...> DEPENDS <modules...> LIBS <libs...>)
# One module of the platform. Its sources compile once into an object
# library (platform_<module>_obj); the shared library `platform` is made of
# every module's objects, and a static archive `platform_<module>` of the
# same objects lets a module's tests link just what they need, so one module
# can be built and tested while another is being changed.
function(calvorix_platform_module module)
  cmake_parse_arguments(M "" "" "SOURCES;DEPENDS;LIBS" ${ARGN})
  set(objects platform_${module}_obj)
  add_library(${objects} OBJECT ${M_SOURCES})
  target_include_directories(${objects} PUBLIC ${CMAKE_SOURCE_DIR}/platform/include)
  target_compile_definitions(${objects} PRIVATE CALVORIX_PLATFORM_BUILD)
  target_link_libraries(${objects} PUBLIC Threads::Threads ${M_LIBS})
  foreach(dep IN LISTS M_DEPENDS)
    target_link_libraries(${objects} PUBLIC platform_${dep}_obj)
  endforeach()

  set(archive platform_${module})
  add_library(${archive} STATIC $<TARGET_OBJECTS:${objects}>)
  target_include_directories(${archive} PUBLIC ${CMAKE_SOURCE_DIR}/platform/include)
  target_link_libraries(${archive} PUBLIC Threads::Threads ${CMAKE_DL_LIBS} ${M_LIBS})
  foreach(dep IN LISTS M_DEPENDS)
    target_link_libraries(${archive} PUBLIC platform_${dep})
  endforeach()

  set_property(GLOBAL APPEND PROPERTY CALVORIX_PLATFORM_DECLARED ${module})
  set_property(GLOBAL PROPERTY CALVORIX_PLATFORM_DEPENDS_${module} ${M_DEPENDS})
  set_property(GLOBAL APPEND PROPERTY CALVORIX_PLATFORM_LIBS ${M_LIBS})
endfunction()

# calvorix_platform_module_order(<out>)
# The declared modules, each after every module it depends on. A dependency
# on a module that was not declared, or a cycle, stops the configuration.
function(calvorix_platform_module_order out)
  get_property(declared GLOBAL PROPERTY CALVORIX_PLATFORM_DECLARED)
  foreach(module IN LISTS declared)
    get_property(deps GLOBAL PROPERTY CALVORIX_PLATFORM_DEPENDS_${module})
    foreach(dep IN LISTS deps)
      if(NOT dep IN_LIST declared)
        message(FATAL_ERROR "platform module ${module} depends on ${dep}, which is no platform module")
      endif()
    endforeach()
  endforeach()
  set(order "")
  set(remaining ${declared})
  while(remaining)
    set(placed "")
    foreach(module IN LISTS remaining)
      get_property(deps GLOBAL PROPERTY CALVORIX_PLATFORM_DEPENDS_${module})
      set(ready TRUE)
      foreach(dep IN LISTS deps)
        if(NOT dep IN_LIST order)
          set(ready FALSE)
        endif()
      endforeach()
      if(ready)
        list(APPEND placed ${module})
      endif()
    endforeach()
    if(NOT placed)
      message(FATAL_ERROR "platform modules depend on each other in a cycle: ${remaining}")
    endif()
    list(APPEND order ${placed})
    list(REMOVE_ITEM remaining ${placed})
  endwhile()
  set(${out} ${order} PARENT_SCOPE)
endfunction()

# calvorix_unloadable(<target>): the target's objects carry no GNU-unique
# symbols, which would keep a shared library that holds them loaded for
# ever (the tool servers unload). GCC makes them for inline statics and
# template members; clang makes none and knows no such option.
function(calvorix_unloadable target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
endfunction()

# Writes <content> to <file> only when the file's text differs, so that what
# the build compiles from it is not remade by every configure.
function(calvorix_write_if_changed file content)
  set(old "")
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${file} "${content}")
  endif()
endfunction()

# calvorix_version_resource(<target> [DESCRIPTION <text>])
# The target carries the version resource of the build (CALVORIX_VERSION) in
# its ELF section ".rsrc" (win/versionstamp.h), so that GetFileVersionInfoW
# answers for it: an executable is an application, a ".sys" library a
# driver, any other library a DLL.
function(calvorix_version_resource target)
  cmake_parse_arguments(V "" "DESCRIPTION" "" ${ARGN})
  if(NOT V_DESCRIPTION)
    set(V_DESCRIPTION "Calvorix")
  endif()
  string(REPLACE "." "," version_numbers "${CALVORIX_VERSION}")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(file_type "VFT_APP, 0")
  else()
    set(file_type "$<IF:$<STREQUAL:$<TARGET_PROPERTY:${target},SUFFIX>,.sys>,VFT_DRV$<COMMA> VFT2_DRV_SYSTEM,VFT_DLL$<COMMA> 0>")
  endif()
  set(source ${CMAKE_BINARY_DIR}/version-resources/${target}.cpp)
  file(GENERATE OUTPUT ${source} CONTENT
"// Made by the build: the version resource of $<TARGET_FILE_NAME:${target}>.
#include \"win/versionstamp.h\"
CALVORIX_VERSION_STAMP({${version_numbers}}, ${file_type}, u\"Ostrel\", u\"Calvorix\", u\"${V_DESCRIPTION}\",
                       u\"$<TARGET_FILE_BASE_NAME:${target}>\", u\"$<TARGET_FILE_NAME:${target}>\",
                       u\"Copyright (C) Ostrel\")
")
  set_source_files_properties(${source} PROPERTIES GENERATED TRUE)
  target_sources(${target} PRIVATE ${source})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/platform/include)
endfunction()

# calvorix_version_resources(<targets...>): calvorix_version_resource for
# each target that this tree builds.
function(calvorix_version_resources)
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      calvorix_version_resource(${target})
    endif()
  endforeach()
endfunction()

# calvorix_unity(<target> [BATCH <n>])
# Compiles the target's C++ sources in batches, each batch one unit that
# includes its sources: the headers every source parses (Qt, the platform)
# are then parsed once a batch instead of once a source. The batch files lie
# in the build folder and include the sources by paths relative to
# themselves, so that the same commit built in another folder gives the same
# units and hits the compiler cache. A batch file is rewritten only when its
# text changes. The sources stay sources of the target (not compiled on their
# own), so AUTOMOC still reads them.
# Batches end after a source whose name hashes to a cut mark (about one in
# <n>) or at twice <n> sources: a new source changes its own batch and
# rarely the next, never every batch. The batches are made when the
# folder's CMakeLists.txt has been read, so that sources added later are
# batched too and a source another target of the folder also compiles is
# left on its own. A source that must compile alone (a name it shares with
# another source of the target) carries the source property
# CALVORIX_UNITY_EXCLUDE; the readers the fuzz targets compile again
# (tests/fuzz/Readers.cmake) compile alone too. The target property
# CALVORIX_UNITY_COMPILE_OPTIONS holds options for the batch files alone. With CALVORIX_BATCHES off every
# source compiles on its own.
function(calvorix_unity target)
  if(NOT CALVORIX_BATCHES)
    return()
  endif()
  cmake_parse_arguments(U "" "BATCH" "" ${ARGN})
  if(NOT U_BATCH)
    set(U_BATCH 8)
  endif()
  # A deferred call reads its arguments when it runs: pass them as text.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL calvorix_unity_batches [[${target}]] [[${U_BATCH}]])")
endfunction()

# The sources of the folder's targets other than <target>, as full paths.
function(calvorix_unity_shared_sources target out)
  get_target_property(target_dir ${target} SOURCE_DIR)
  get_property(others DIRECTORY ${target_dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(shared "")
  foreach(other IN LISTS others)
    get_target_property(type ${other} TYPE)
    if(other STREQUAL target OR type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(sources ${other} SOURCES)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "^\\$<")
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${target_dir})
        list(APPEND shared ${path})
      endif()
    endforeach()
  endforeach()
  set(${out} ${shared} PARENT_SCOPE)
endfunction()

function(calvorix_unity_batches target batch_size)
  set(U_BATCH ${batch_size})
  math(EXPR most "${U_BATCH} * 2")
  get_target_property(target_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  get_target_property(sources ${target} SOURCES)
  calvorix_unity_shared_sources(${target} shared)
  set(candidates "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$" OR source MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${target_dir})
    get_source_file_property(excluded ${path} TARGET_DIRECTORY ${target} CALVORIX_UNITY_EXCLUDE)
    get_source_file_property(generated ${path} TARGET_DIRECTORY ${target} GENERATED)
    get_source_file_property(options ${path} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
    get_source_file_property(definitions ${path} TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
    if(excluded OR generated OR options OR definitions OR path IN_LIST shared
       OR path IN_LIST CALVORIX_FUZZ_READERS)
      continue()
    endif()
    list(APPEND candidates ${path})
  endforeach()
  list(LENGTH candidates count)
  if(count LESS 2)
    return()
  endif()
  list(SORT candidates)

  set(unity_dir ${binary_dir}/unity/${target})
  set(batch "")
  set(batches "")
  set(index 0)
  list(LENGTH candidates left)
  foreach(path IN LISTS candidates)
    list(APPEND batch ${path})
    math(EXPR left "${left} - 1")
    file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${path})
    string(MD5 hash "${name}")
    string(SUBSTRING "${hash}" 0 6 hash)
    math(EXPR mark "0x${hash} % ${U_BATCH}")
    list(LENGTH batch size)
    if(mark EQUAL 0 OR size GREATER_EQUAL most OR left EQUAL 0)
      # Named after its first source, so that batches keep their files
      # when one before them changes.
      list(GET batch 0 first)
      get_filename_component(first ${first} NAME_WE)
      set(unity_file ${unity_dir}/${first}.cpp)
      set(content "// Made by the build: one unit of ${target}'s sources.\n")
      foreach(member IN LISTS batch)
        file(RELATIVE_PATH relative ${unity_dir} ${member})
        string(APPEND content "#include \"${relative}\"\n")
      endforeach()
      calvorix_write_if_changed(${unity_file} "${content}")
      list(APPEND batches ${unity_file})
      set_source_files_properties(${batch} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
      set(batch "")
    endif()
  endforeach()
  target_sources(${target} PRIVATE ${batches})
  get_target_property(batch_options ${target} CALVORIX_UNITY_COMPILE_OPTIONS)
  if(batch_options)
    set_source_files_properties(${batches} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "${batch_options}")
  endif()
endfunction()
