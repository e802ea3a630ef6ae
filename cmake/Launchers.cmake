# Rule launchers (RULE_LAUNCH_COMPILE, _LINK, _CUSTOM) are pasted in front of
# each command line as they are. Given as a CMake list, their ';' reaches the
# shell as a command separator: `cmake;-E;env;VAR=1 tool` runs cmake's usage,
# a command "-E" and a bare `env`, which prints every variable of the build's
# environment (tokens included) into the log, and the tool then runs without
# the variable. Such a launcher is refused when the tree has been read.

set(_calvorix_rule_launchers RULE_LAUNCH_COMPILE RULE_LAUNCH_LINK RULE_LAUNCH_CUSTOM)

# Appends to out_var a line for each rule launcher of scope (GLOBAL,
# DIRECTORY <dir> or TARGET <name>) that is a list.
function(_calvorix_listed_launchers out_var scope where)
  set(found ${${out_var}})
  foreach(property IN LISTS _calvorix_rule_launchers)
    get_property(value ${scope} ${where} PROPERTY ${property})
    list(LENGTH value parts)
    if(parts GREATER 1)
      list(APPEND found "${property} of ${scope} ${where}: \"${value}\"")
    endif()
  endforeach()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

# Walks the directory below dir and every target defined there.
function(_calvorix_collect_launchers out_var dir)
  set(found ${${out_var}})
  _calvorix_listed_launchers(found DIRECTORY "${dir}")
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    _calvorix_listed_launchers(found TARGET ${target})
  endforeach()
  get_property(children DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    _calvorix_collect_launchers(found "${child}")
  endforeach()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

# Fails the configuration when any rule launcher of the tree is a list. Call
# it after every folder has been added.
function(calvorix_check_rule_launchers)
  set(found)
  foreach(property IN LISTS _calvorix_rule_launchers)
    get_property(value GLOBAL PROPERTY ${property})
    list(LENGTH value parts)
    if(parts GREATER 1)
      list(APPEND found "${property} of GLOBAL: \"${value}\"")
    endif()
  endforeach()
  _calvorix_collect_launchers(found "${CMAKE_SOURCE_DIR}")
  if(found)
    list(JOIN found "\n  " lines)
    message(FATAL_ERROR "Rule launchers given as lists (their ';' would run as separate shell commands; "
                        "give each launcher as one string):\n  ${lines}")
  endif()
endfunction()
