# D-Bus service files, which let the session bus start an installed program for a call to its
# name. They name the program by its full path as installed (known only at install time: the
# package installs under /usr whatever the build's prefix), quoted as the Desktop Entry
# specification says, which is how the bus reads them: in double quotes, with the double quote,
# the backtick, the dollar sign and the backslash escaped by a backslash, and every backslash of
# that then escaped once more as the file's string values are (the bus refuses a file with an
# escape it does not know, such as a single backslash before a dollar sign). A prefix with a
# space or any other such character still starts it. (Field codes are no concern of the bus: a
# percent sign stays as it is.)
#
# Usable from a build (palomet_install_bus_service) and in script mode (palomet_bus_service_text,
# palomet_write_bus_service), where the install step and the tests run it.

set(PALOMET_BUS_SERVICE_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

# The text of a service file for bus name NAME that starts PROGRAM (a full path) with ARGUMENTS
# (plain words that need no quotes), into OUT.
function(palomet_bus_service_text out name program arguments)
  string(REPLACE "\\" "\\\\" quoted "${program}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\`" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  set(exec "\"${quoted}\"")
  foreach(argument IN LISTS arguments)
    string(APPEND exec " ${argument}")
  endforeach()
  set(${out} "[D-BUS Service]\nName=${name}\nExec=${exec}\n" PARENT_SCOPE)
endfunction()

# Writes DIRECTORY/NAME.service (see palomet_bus_service_text).
function(palomet_write_bus_service directory name program arguments)
  palomet_bus_service_text(text "${name}" "${program}" "${arguments}")
  message(STATUS "Installing: ${directory}/${name}.service")
  file(WRITE "${directory}/${name}.service" "${text}")
endfunction()

# At install time: the service file for NAME in the prefix's session services folder, starting
# PROGRAM (a file name in the prefix's bin folder) with ARGUMENTS.
function(palomet_install_bus_service)
  cmake_parse_arguments(S "" "NAME;PROGRAM" "ARGUMENTS" ${ARGN})
  include(GNUInstallDirs)
  install(CODE "
    include(\"${PALOMET_BUS_SERVICE_SCRIPT}\")
    palomet_write_bus_service(
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/dbus-1/services\"
      \"${S_NAME}\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${S_PROGRAM}\"
      \"${S_ARGUMENTS}\")
  ")
endfunction()
