# Where `make install` and the Debian package put the suite: the seven
# programs, their manual pages (gzipped, as man reads them), the README, the
# copyright, the bash completion and the systemd user units that start
# runquirn. A program added to quirn_programs gets all of it.
include(GNUInstallDirs)

find_program(QUIRN_GZIP gzip REQUIRED)
set(quirn_programs setquirn batseal mkkeydef unseal marklog ordxfer runquirn)
set(quirn_pages)
foreach(program ${quirn_programs})
  list(APPEND quirn_pages man1/${program}.1)
endforeach()
list(APPEND quirn_pages man5/quirn.5)

# gzip -n: no name or time in the header, so that a rebuild gives the same bytes.
set(quirn_gzipped_pages)
foreach(page ${quirn_pages})
  get_filename_component(name ${page} NAME)
  get_filename_component(section ${page} DIRECTORY)
  set(gzipped ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${gzipped}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                     COMMAND ${QUIRN_GZIP} -9 -n -c ${CMAKE_SOURCE_DIR}/man/${name} > ${gzipped}
                     DEPENDS ${CMAKE_SOURCE_DIR}/man/${name}
                     VERBATIM)
  list(APPEND quirn_gzipped_pages ${gzipped})
  install(FILES ${gzipped} DESTINATION ${CMAKE_INSTALL_MANDIR}/${section})
endforeach()
add_custom_target(quirn_manual_pages ALL DEPENDS ${quirn_gzipped_pages})

install(TARGETS ${quirn_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(program ${quirn_programs})
  # bash-completion loads a completion by the command's name, so one copy a program.
  install(FILES packaging/quirn.bash RENAME ${program}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endforeach()
# Where systemd looks for a user's units under this prefix (not LIBDIR, which
# a multiarch system puts one folder deeper).
install(FILES packaging/runquirn.service packaging/runquirn.timer DESTINATION lib/systemd/user)
install(FILES README.md packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Who the package names as its maintainer; Debian's DEBFULLNAME and DEBEMAIL
# give the default where they are set.
if(DEFINED ENV{DEBEMAIL} AND DEFINED ENV{DEBFULLNAME})
  set(quirn_default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(quirn_default_maintainer "QUIRN maintainers <quirn@example.org>")
endif()
set(QUIRN_MAINTAINER "${quirn_default_maintainer}"
    CACHE STRING "Maintainer of the Debian package, as \"Name <address>\"")

# The package's own revision of the suite's version, and its changelog, which
# only the package holds (component "debian", outside `make install`).
set(QUIRN_DEBIAN_REVISION 1 CACHE STRING "Debian revision of the package")
set(QUIRN_DEBIAN_VERSION ${PROJECT_VERSION}-${QUIRN_DEBIAN_REVISION})
# SOURCE_DATE_EPOCH, where set, fixes the date for a reproducible build.
string(TIMESTAMP QUIRN_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(packaging/changelog.Debian.in ${CMAKE_BINARY_DIR}/packaging/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
                   COMMAND ${QUIRN_GZIP} -9 -n -c ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
                           > ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
                   DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
                   VERBATIM)
add_custom_target(quirn_debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES packaging/lintian/quirn DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quirn)
set(CPACK_PACKAGE_VENDOR "QUIRN")
set(CPACK_PACKAGE_CONTACT "${QUIRN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUIRN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUIRN_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
# What `make install` installs, and the package's changelog besides.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};quirn;ALL;/"
                                 "${CMAKE_BINARY_DIR};quirn;debian;/")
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
           COMMAND ${CMAKE_SOURCE_DIR}/packaging/package_test.sh ${CMAKE_BINARY_DIR}
                   ${QUIRN_DEBIAN_VERSION})
  # The sanitizer build is not hardened (and never packaged for use).
  if(QUIRN_HARDENING AND NOT QUIRN_SANITIZE)
    add_test(NAME package_is_lintian_clean_and_hardened
             COMMAND ${CMAKE_SOURCE_DIR}/packaging/lintian_test.sh ${CMAKE_BINARY_DIR}
                     ${CMAKE_BUILD_TYPE})
    set_tests_properties(package_is_lintian_clean_and_hardened PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  add_test(NAME systemd_units_verify COMMAND ${CMAKE_SOURCE_DIR}/packaging/units_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(systemd_units_verify PROPERTIES SKIP_RETURN_CODE 77)
  add_test(NAME manual_pages_lint_clean_and_complete COMMAND ${CMAKE_SOURCE_DIR}/man/pages_test.sh)
  add_test(NAME bash_completion_offers_options_and_files
           COMMAND ${CMAKE_SOURCE_DIR}/packaging/completion_test.sh)
endif()
