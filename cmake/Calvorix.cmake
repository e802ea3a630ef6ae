# Helpers shared by every folder's CMakeLists.txt.

# calvorix_test(<name> SOURCES <files...> LIBS <targets...>)
# A GoogleTest program registered with CTest. Each test gets a fresh prefix
# from its fixture, so tests run in parallel safely.
function(calvorix_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "CALVORIX_BIN_DIR=${CALVORIX_BIN_DIR};CALVORIX_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    TIMEOUT 600)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# calvorix_platform_module(<module> SOURCES <files...> DEPENDS <modules...>)
# One module of the platform: a static archive (position independent) that
# the shared library `platform` takes whole. Module tests link the archive,
# so one module can be built and tested while another is being changed.
function(calvorix_platform_module module)
  cmake_parse_arguments(M "" "" "SOURCES;DEPENDS;LIBS" ${ARGN})
  set(target platform_${module})
  add_library(${target} STATIC ${M_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/platform/include)
  target_compile_definitions(${target} PRIVATE CALVORIX_PLATFORM_BUILD)
  foreach(dep IN LISTS M_DEPENDS)
    target_link_libraries(${target} PUBLIC platform_${dep})
  endforeach()
  target_link_libraries(${target} PUBLIC Threads::Threads ${M_LIBS})
  set_property(GLOBAL APPEND PROPERTY CALVORIX_PLATFORM_MODULES ${target})
  set_property(GLOBAL APPEND PROPERTY CALVORIX_PLATFORM_LIBS ${M_LIBS})
endfunction()
