# Helpers shared by every folder's CMakeLists.txt.

# calvorix_test(<name> SOURCES <files...> LIBS <targets...>)
# A GoogleTest program registered with CTest. Each test gets a fresh prefix
# from its fixture, so tests run in parallel safely.
function(calvorix_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # The shared test pieces (tests/support); a generator expression, because
  # the platform's tests are configured before that folder.
  target_link_libraries(${name} PRIVATE $<TARGET_NAME_IF_EXISTS:calvorix_test_support>)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "CALVORIX_BIN_DIR=${CALVORIX_BIN_DIR};CALVORIX_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    TIMEOUT 600)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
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

  set_property(GLOBAL APPEND PROPERTY CALVORIX_PLATFORM_OBJECTS $<TARGET_OBJECTS:${objects}>)
  set_property(GLOBAL APPEND PROPERTY CALVORIX_PLATFORM_LIBS ${M_LIBS})
endfunction()
