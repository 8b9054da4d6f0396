# Run by `cmake --install` (and cpack): makes the manual page with the paths
# of this installation, compresses it as Debian wants and installs it. The
# caller sets ORLIMBO_MANPAGE_IN, ORLIMBO_MANPAGE_WORK, ORLIMBO_MANDIR and the
# folders the page names, relative to the prefix.
set(PREFIX "${CMAKE_INSTALL_PREFIX}")
file(MAKE_DIRECTORY "${ORLIMBO_MANPAGE_WORK}")
configure_file("${ORLIMBO_MANPAGE_IN}" "${ORLIMBO_MANPAGE_WORK}/orlimbo-dictation.1" @ONLY)
execute_process(COMMAND gzip -9nc "${ORLIMBO_MANPAGE_WORK}/orlimbo-dictation.1"
  OUTPUT_FILE "${ORLIMBO_MANPAGE_WORK}/orlimbo-dictation.1.gz"
  RESULT_VARIABLE gzipped)
if(NOT gzipped EQUAL 0)
  message(FATAL_ERROR "gzip failed on the manual page")
endif()
file(INSTALL "${ORLIMBO_MANPAGE_WORK}/orlimbo-dictation.1.gz"
  DESTINATION "${CMAKE_INSTALL_PREFIX}/${ORLIMBO_MANDIR}/man1"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
