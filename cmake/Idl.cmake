# calvorix_idl(<target> <file.idl> [PLATFORM <platform target>] [INCLUDES <dirs...>])
# Runs the interface generator on <file.idl> at build time and makes
# <target>: an object library holding the generated proxies, stubs and
# dispatch tables, whose users see the generated header "<name>.h". Object
# files (not an archive) so that every proxy/stub registration is linked.
find_program(CALVORIX_PYTHON3 NAMES python3 REQUIRED)

function(calvorix_idl target idl)
  cmake_parse_arguments(I "" "PLATFORM" "INCLUDES" ${ARGN})
  if(NOT I_PLATFORM)
    set(I_PLATFORM platform)
  endif()
  set(generator ${CMAKE_SOURCE_DIR}/platform/com/idlgen/IdlGen.py)
  get_filename_component(idl_path ${idl} ABSOLUTE)
  get_filename_component(idl_name ${idl} NAME_WE)
  get_filename_component(idl_dir ${idl_path} DIRECTORY)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_idl)
  set(header ${out_dir}/${idl_name}.h)
  set(source ${out_dir}/${idl_name}_p.cpp)
  set(include_args -I ${idl_dir})
  foreach(dir IN LISTS I_INCLUDES)
    list(APPEND include_args -I ${dir})
  endforeach()
  set(idl_deps "")
  foreach(dir IN ITEMS ${idl_dir} ${I_INCLUDES})
    file(GLOB dir_idls ${dir}/*.idl)
    list(APPEND idl_deps ${dir_idls})
  endforeach()
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${CALVORIX_PYTHON3} ${generator} ${idl_path} ${header} ${source} ${include_args}
    DEPENDS ${idl_path} ${generator} ${idl_deps}
    COMMENT "Generating interfaces from ${idl_name}.idl"
    VERBATIM)
  add_library(${target} OBJECT ${source} ${header})
  target_include_directories(${target} PUBLIC ${out_dir})
  target_link_libraries(${target} PUBLIC ${I_PLATFORM})
endfunction()
