# The desktop entry that makes "tovarin:" links open the program (and lets a
# launcher show its busy cursor until the window, or the running instance,
# answers), and the session bus's service file that starts the program when a
# desktop opens a link over the bus (the entry is D-Bus activatable). Two
# copies of each: the installed ones, and ones beside the build for
# scripts/run to register for the current user.
include(GNUInstallDirs)

# Exec holds the program path as one argument. A plain path stays bare, as
# the simpler parsers of the format (xdg-open's own) expect; one with spaces
# or reserved characters is quoted and escaped as the format says.
function(tovarin_desktop_exec out path)
  if(path MATCHES "^[A-Za-z0-9/._+-]+$")
    set(${out} "${path}" PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "\\" "\\\\\\\\" path "${path}")
  foreach(c "\"" "`" "$")
    string(REPLACE "${c}" "\\\\${c}" path "${path}")
  endforeach()
  set(${out} "\"${path}\"" PARENT_SCOPE)
endfunction()

# The service file's Exec is split like a shell line: a plain path stays
# bare, any other is single-quoted.
function(tovarin_dbus_exec out path)
  if(NOT path MATCHES "^[A-Za-z0-9/._+-]+$")
    string(REPLACE "'" "'\\''" path "${path}")
    set(path "'${path}'")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Both named by the application id: a desktop reaches a D-Bus activatable
# entry's program by the entry's name.
set(TOVARIN_DESKTOP_FILE "${TOVARIN_APP_IDENTIFIER}.desktop")
set(TOVARIN_DBUS_SERVICE_FILE "${TOVARIN_APP_IDENTIFIER}.service")

# Links on the command line go through tovarin-launch, which keeps them off
# the program's own command line.
tovarin_desktop_exec(TOVARIN_DESKTOP_EXEC "${CMAKE_INSTALL_FULL_BINDIR}/tovarin-launch")
configure_file(${CMAKE_SOURCE_DIR}/config/tovarin.desktop.in
               ${CMAKE_BINARY_DIR}/generated/install/${TOVARIN_DESKTOP_FILE} @ONLY)
tovarin_dbus_exec(TOVARIN_DBUS_EXEC "${CMAKE_INSTALL_FULL_BINDIR}/tovarin")
configure_file(${CMAKE_SOURCE_DIR}/config/tovarin.service.in
               ${CMAKE_BINARY_DIR}/generated/install/${TOVARIN_DBUS_SERVICE_FILE} @ONLY)
# The PDF-text and document-text children are found beside the program.
install(PROGRAMS $<TARGET_FILE:tovarin> $<TARGET_FILE:tovarin-pdf-text> $<TARGET_FILE:tovarin-doc-text>
        DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS $<TARGET_FILE:tovarin-launch> DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/generated/install/${TOVARIN_DESKTOP_FILE}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/generated/install/${TOVARIN_DBUS_SERVICE_FILE}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/services)

tovarin_desktop_exec(TOVARIN_DESKTOP_EXEC "${CMAKE_BINARY_DIR}/src/app/tovarin-launch")
configure_file(${CMAKE_SOURCE_DIR}/config/tovarin.desktop.in
               ${CMAKE_BINARY_DIR}/generated/build-tree/${TOVARIN_DESKTOP_FILE} @ONLY)
tovarin_dbus_exec(TOVARIN_DBUS_EXEC "${CMAKE_BINARY_DIR}/src/app/tovarin")
configure_file(${CMAKE_SOURCE_DIR}/config/tovarin.service.in
               ${CMAKE_BINARY_DIR}/generated/build-tree/${TOVARIN_DBUS_SERVICE_FILE} @ONLY)
