# The version the application shows (About, Settings, feedback): the project's version and a
# build number, in one generated header, <palomet/Version.h>. Either may be set empty, and the
# screens then show "?" for it.
set(PALOMET_SHORT_VERSION "${PROJECT_VERSION}" CACHE STRING "Version shown to users (x.y.z)")
set(PALOMET_BUILD_NUMBER "1" CACHE STRING "Build number shown after the version")
foreach(_part IN ITEMS PALOMET_SHORT_VERSION PALOMET_BUILD_NUMBER)
  if(NOT "${${_part}}" MATCHES "^[0-9A-Za-z.+~_-]*$")
    message(FATAL_ERROR "${_part} may hold only letters, digits and . + ~ _ -")
  endif()
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in
               ${CMAKE_BINARY_DIR}/generated/palomet/Version.h @ONLY)
add_library(palomet_version INTERFACE)
target_include_directories(palomet_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
