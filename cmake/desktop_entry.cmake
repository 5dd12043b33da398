# The desktop entry that makes "tovarin:" links open the program (and lets a
# launcher show its busy cursor until the window, or the running instance,
# answers). Two copies: the installed one, and one beside the build for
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

set(TOVARIN_DESKTOP_FILE "${TOVARIN_APP_IDENTIFIER}.desktop")

tovarin_desktop_exec(TOVARIN_DESKTOP_EXEC "${CMAKE_INSTALL_FULL_BINDIR}/tovarin")
configure_file(${CMAKE_SOURCE_DIR}/config/tovarin.desktop.in
               ${CMAKE_BINARY_DIR}/generated/install/${TOVARIN_DESKTOP_FILE} @ONLY)
# The PDF-text and document-text children are found beside the program.
install(PROGRAMS $<TARGET_FILE:tovarin> $<TARGET_FILE:tovarin-pdf-text> $<TARGET_FILE:tovarin-doc-text>
        DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/generated/install/${TOVARIN_DESKTOP_FILE}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

tovarin_desktop_exec(TOVARIN_DESKTOP_EXEC "${CMAKE_BINARY_DIR}/src/app/tovarin")
configure_file(${CMAKE_SOURCE_DIR}/config/tovarin.desktop.in
               ${CMAKE_BINARY_DIR}/generated/build-tree/${TOVARIN_DESKTOP_FILE} @ONLY)
