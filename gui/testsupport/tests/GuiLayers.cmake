# The main program's libraries link only the layers below them: a table of
# two-library configurations, each configured for real, and whether the
# configuration is accepted or refused with the rule's message.
#   cmake -DCALVORIX_SOURCE_DIR=<source> -DWORK_DIR=<scratch> -P GuiLayers.cmake
set(cases
  # lower layer | upper layer | what configuring says
  "foundation|core|accepted"
  "panels|pages|accepted"
  "pages|wizard|accepted"
  "wizard|pages|upper \\(pages\\) may not link lower"
  "pages|panels|upper \\(panels\\) may not link lower"
  "core|core|upper \\(core\\) may not link lower"
  "pages|clients|upper \\(clients\\) may not link lower")
set(failures "")
set(number 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 lower)
  list(GET fields 1 upper)
  list(GET fields 2 expected)
  math(EXPR number "${number} + 1")
  set(build ${WORK_DIR}/case${number})
  file(REMOVE_RECURSE ${build})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/layers -B ${build} -G Ninja
            -DCALVORIX_SOURCE_DIR=${CALVORIX_SOURCE_DIR} -DLOWER=${lower} -DUPPER=${upper}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expected STREQUAL "accepted")
    if(NOT status EQUAL 0)
      string(APPEND failures "\n${upper} over ${lower} was refused:\n${output}")
    endif()
  elseif(status EQUAL 0 OR NOT output MATCHES "${expected}")
    string(APPEND failures "\n${upper} over ${lower} was not refused with '${expected}':\n${output}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "the layers' rule holds in every case")
