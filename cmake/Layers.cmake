# The layers of the tree (cmake/Layers.txt) as the build keeps them: a
# main-program library's LAYER must be its folder's layer, and when the
# whole tree has been read every link edge is checked against the table by
# scripts/check-link-layers, which also checks the includes of the sources.
# A configuration with an edge against the layers fails.

find_program(CALVORIX_PYTHON3 NAMES python3 REQUIRED)
set(CALVORIX_LAYERS_TABLE ${CMAKE_CURRENT_LIST_DIR}/Layers.txt)
set(CALVORIX_LAYERS_CHECK ${CMAKE_CURRENT_LIST_DIR}/../scripts/check-link-layers)

# calvorix_layer_of(<folder> <out>)
# The name of the layer that holds <folder> (relative to the source tree):
# the line of its longest listed parent, or "" when no line holds it.
function(calvorix_layer_of folder out)
  file(STRINGS ${CALVORIX_LAYERS_TABLE} lines REGEX "^[a-z-]+:")
  set(best "")
  set(best_length -1)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^([a-z-]+):.*" "\\1" name "${line}")
    string(REGEX REPLACE "^[a-z-]+:" "" entries "${line}")
    separate_arguments(entries)
    foreach(entry IN LISTS entries)
      string(LENGTH "${entry}" length)
      if((folder STREQUAL entry OR folder MATCHES "^${entry}/") AND length GREATER best_length)
        set(best ${name})
        set(best_length ${length})
      endif()
    endforeach()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# calvorix_write_layer_inputs(<folders file> <edges file>)
# What the layers' check reads, for every target of the build: into the
# first file "<target>\t<folder>\t<kind>", the folder relative to the
# source tree, the kind "test" for a test program CTest runs or a helper
# made only of files in a tests folder and "piece" for any other; into the
# second "<target>\t<library>" for every direct link to another target of
# the build (what target_link_libraries named, the libraries of
# $<LINK_ONLY:…>, $<TARGET_NAME_IF_EXISTS:…> and $<BUILD_INTERFACE:…>
# included), and "<target>\t<library>\tobjects" for every target whose
# objects it takes ($<TARGET_OBJECTS:…> among its sources, interface
# sources or libraries): taking a library's objects uses it as much as
# linking it.
function(calvorix_write_layer_inputs folders_file edges_file)
  set(folder_lines "")
  set(edge_lines "")
  set(pending ${CMAKE_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${dir})
    if(folder STREQUAL "")
      set(folder ".")
    endif()
    get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      set(kind piece)
      get_target_property(shared_test ${target} CALVORIX_SHARED_TEST_PROGRAM)
      if(target IN_LIST tests OR shared_test)
        set(kind test)
      elseif(NOT type STREQUAL "INTERFACE_LIBRARY")
        # A helper built only from a tests folder's files serves tests.
        get_target_property(sources ${target} SOURCES)
        if(sources)
          set(kind test)
          foreach(source IN LISTS sources)
            if(NOT source MATCHES "(^|/)tests/")
              set(kind piece)
            endif()
          endforeach()
        endif()
      endif()
      string(APPEND folder_lines "${target}\t${folder}\t${kind}\n")

      set(libs "")
      set(used "")
      set(taken "")
      set(properties INTERFACE_LINK_LIBRARIES INTERFACE_SOURCES)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        list(APPEND properties LINK_LIBRARIES SOURCES)
      endif()
      foreach(property IN LISTS properties)
        get_target_property(values ${target} ${property})
        if(NOT values)
          continue()
        endif()
        string(REGEX MATCHALL "\\$<TARGET_OBJECTS:[^>]+>" objects "${values}")
        foreach(object IN LISTS objects)
          string(REGEX REPLACE "^\\$<TARGET_OBJECTS:(.*)>$" "\\1" object "${object}")
          list(APPEND taken ${object})
        endforeach()
        if(property MATCHES "LINK_LIBRARIES$")
          list(APPEND libs ${values})
        endif()
      endforeach()
      foreach(lib IN LISTS libs)
        string(REGEX REPLACE "^\\$<(LINK_ONLY|TARGET_NAME_IF_EXISTS|BUILD_INTERFACE):(.*)>$" "\\2" lib "${lib}")
        if(NOT lib MATCHES "[$<>]")
          list(APPEND used ${lib})
        endif()
      endforeach()
      list(REMOVE_DUPLICATES used)
      foreach(lib IN LISTS used)
        if(TARGET ${lib})
          string(APPEND edge_lines "${target}\t${lib}\n")
        endif()
      endforeach()
      list(REMOVE_DUPLICATES taken)
      foreach(lib IN LISTS taken)
        if(TARGET ${lib})
          string(APPEND edge_lines "${target}\t${lib}\tobjects\n")
        endif()
      endforeach()
    endforeach()
  endwhile()
  file(WRITE ${folders_file} "${folder_lines}")
  file(WRITE ${edges_file} "${edge_lines}")
endfunction()

# calvorix_check_layers()
# When the whole tree has been read: writes the targets' folders and link
# edges into the build folder and has scripts/check-link-layers check them
# and the sources' includes; any edge against the layers stops the
# configuration with the check's list.
function(calvorix_check_layers)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL calvorix_check_layers_now)
endfunction()

function(calvorix_check_layers_now)
  calvorix_write_layer_inputs(${CMAKE_BINARY_DIR}/target-folders.tsv ${CMAKE_BINARY_DIR}/link-edges.tsv)
  execute_process(
    COMMAND ${CALVORIX_PYTHON3} ${CALVORIX_LAYERS_CHECK} --table ${CALVORIX_LAYERS_TABLE}
            --source ${CMAKE_SOURCE_DIR} --build ${CMAKE_BINARY_DIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "edges against the layers of ${CALVORIX_LAYERS_TABLE}:\n${output}")
  endif()
endfunction()
