# Sanitized builds: every program keeps the libraries it loads until it ends
# (tests/support/sanitizer/KeepLibrariesLoaded.cpp), so that LeakSanitizer can tell what a library
# still holds from what it lost, and name the library that lost it.

add_library(palomet_keep_libraries_loaded OBJECT
  ${PROJECT_SOURCE_DIR}/tests/support/sanitizer/KeepLibrariesLoaded.cpp)

# The executables defined in `dir` and below.
function(_palomet_programs_in dir out)
  set(_found "")
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_target IN LISTS _targets)
    get_target_property(_type ${_target} TYPE)
    if(_type STREQUAL "EXECUTABLE")
      list(APPEND _found ${_target})
    endif()
  endforeach()
  get_property(_subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_subdirectory IN LISTS _subdirectories)
    _palomet_programs_in(${_subdirectory} _below)
    list(APPEND _found ${_below})
  endforeach()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()

# Call once every program is defined.
function(palomet_keep_libraries_loaded_in_every_program)
  _palomet_programs_in(${PROJECT_SOURCE_DIR} _programs)
  foreach(_program IN LISTS _programs)
    target_sources(${_program} PRIVATE $<TARGET_OBJECTS:palomet_keep_libraries_loaded>)
    add_dependencies(${_program} palomet_keep_libraries_loaded)
    # The libraries loaded at run time bind to the program's dlclose() only if the program
    # exports it.
    target_link_options(${_program} PRIVATE LINKER:--export-dynamic-symbol=dlclose)
  endforeach()
endfunction()
