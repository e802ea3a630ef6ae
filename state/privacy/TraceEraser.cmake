# The trace eraser (its records and byte strings, cookie white list,
# statistics, object and passes), on the browser cleaners; included from
# state/CMakeLists.txt after the privacy folder.
set(trace_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(Nq2TraceEraser STATIC
  ${trace_dir}/CookieWhitelist.cpp
  ${trace_dir}/TraceStatistics.cpp
  ${trace_dir}/TraceUsers.cpp
  ${trace_dir}/WebBrowserCleaner.cpp
  ${trace_dir}/TracePasses.cpp
)
set_target_properties(Nq2TraceEraser PROPERTIES POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
calvorix_unloadable(Nq2TraceEraser)
target_link_libraries(Nq2TraceEraser PUBLIC Nq2Privacy Nq2ToolFrame Nq2StateIdl Nq2Settings)

calvorix_test(trace_eraser_tests
  SOURCES
    ${trace_dir}/tests/TraceEraserTestMachine.cpp
    ${trace_dir}/tests/TraceBytesTest.cpp
    ${trace_dir}/tests/TraceStatisticsTest.cpp
    ${trace_dir}/tests/TraceEraserTest.cpp
  LIBS Nq2TraceEraser Nq2UtilsIdl platform SQLite::SQLite3)
add_dependencies(trace_eraser_tests TraceEraserClient)

# A client of the trace eraser in a process of its own.
add_executable(TraceEraserClient ${trace_dir}/tests/TraceEraserClient.cpp)
target_link_libraries(TraceEraserClient PRIVATE platform Nq2Notify Nq2StateIdl Nq2ToolRecords calvorix_test_support)
set_target_properties(TraceEraserClient PROPERTIES OUTPUT_NAME TraceEraserClient.exe
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# Bounded mutation of the advice, results and white-list bytes through their
# readers, with the address and undefined-behaviour checkers.
set(trace_bytes_sources ${trace_dir}/CookieWhitelist.cpp ${CMAKE_SOURCE_DIR}/common/bytes/ByteReader.cpp
                        ${CMAKE_SOURCE_DIR}/common/bytes/ByteWriter.cpp ${CMAKE_SOURCE_DIR}/common/records/StateToolRecords.cpp)
calvorix_test(trace_bytes_fuzz_tests SOURCES ${trace_dir}/tests/TraceBytesFuzzTest.cpp ${trace_bytes_sources})
target_link_libraries(trace_bytes_fuzz_tests PRIVATE platform)
target_compile_options(trace_bytes_fuzz_tests PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all)
target_link_options(trace_bytes_fuzz_tests PRIVATE -fsanitize=address,undefined)
set_property(TEST trace_bytes_fuzz_tests APPEND PROPERTY ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# A libFuzzer target for longer runs where the compiler is clang
# (scripts/fuzz builds and runs it).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_executable(trace_bytes_fuzzer ${trace_dir}/tests/TraceBytesFuzzer.cpp ${trace_bytes_sources})
  target_link_libraries(trace_bytes_fuzzer PRIVATE platform)
  target_compile_options(trace_bytes_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(trace_bytes_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
  set_target_properties(trace_bytes_fuzzer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()
