# Where `make install` and the Debian package put the suite: the seven
# programs, the manual pages, the README, the bash completion and the systemd
# user units that start runquirn.
include(GNUInstallDirs)

set(quirn_programs setquirn batseal mkkeydef unseal marklog ordxfer runquirn)
install(TARGETS ${quirn_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(program ${quirn_programs})
  install(FILES man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # bash-completion loads a completion by the command's name, so one copy a program.
  install(FILES packaging/quirn.bash RENAME ${program}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endforeach()
install(FILES man/quirn.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
# Where systemd looks for a user's units under this prefix (not LIBDIR, which
# a multiarch system puts one folder deeper).
install(FILES packaging/runquirn.service packaging/runquirn.timer DESTINATION lib/systemd/user)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quirn)
set(CPACK_PACKAGE_VENDOR "QUIRN")
set(CPACK_PACKAGE_CONTACT "QUIRN maintainers <quirn@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# A phrase of one's own is a secret of that build: the description names only
# the default one.
if(QUIRN_KEY_PHRASE_IS_DEFAULT)
  set(quirn_phrase_note "This package is built with the default key phrase, so its key
definition files open in every build with the default phrase. Build from
source with -DQUIRN_KEY_PHRASE=... to have a phrase of your own.")
else()
  set(quirn_phrase_note "This package is built with a key phrase of its own: its key
definition files open only in builds with the same phrase.")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "job schedule editor and batch file tools of the QUIRN suite")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "setquirn edits the job schedule JOBS.CMD on an 80 x 25 text screen;
batseal hides a batch file from a casual reader (it is no real cipher);
mkkeydef writes its key definition file and unseal reads a sealed file
back; marklog appends a dated track mark to QRN.LOG; ordxfer rebuilds
JOBS.CMD from ORDERS.CMD; runquirn runs the schedule's due jobs, started
every minute by its systemd user timer or by cron.

${quirn_phrase_note}")
include(CPack)

if(QUIRN_BUILD_TESTS)
  add_test(NAME install_puts_every_file_in_place
           COMMAND ${CMAKE_SOURCE_DIR}/packaging/install_test.sh ${CMAKE_BINARY_DIR})
  add_test(NAME package_holds_the_installed_files
           COMMAND ${CMAKE_SOURCE_DIR}/packaging/package_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  add_test(NAME systemd_units_verify COMMAND ${CMAKE_SOURCE_DIR}/packaging/units_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(systemd_units_verify PROPERTIES SKIP_RETURN_CODE 77)
  add_test(NAME manual_pages_lint_clean_and_complete COMMAND ${CMAKE_SOURCE_DIR}/man/pages_test.sh)
  add_test(NAME bash_completion_offers_options_and_files
           COMMAND ${CMAKE_SOURCE_DIR}/packaging/completion_test.sh)
endif()
