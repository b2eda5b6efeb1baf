# The real terminal: ncursesw under the text screen and keyboard.

# Code page 437, the key decoder, the attribute styles, the screen diff and
# the terminal restore need no terminal library: they go into the platform
# library and are tested with it. Only terminal_platform.cpp knows curses.
target_sources(quirn_platform PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/cp437.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/key_decoder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cell_style.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/screen_diff.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/terminal_restore.cpp)

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(NCURSESW IMPORTED_TARGET ncursesw)
endif()
add_library(quirn_terminal terminal_platform.cpp)
target_link_libraries(quirn_terminal PUBLIC quirn_platform)
if(NCURSESW_FOUND)
  target_link_libraries(quirn_terminal PRIVATE PkgConfig::NCURSESW)
else()
  find_path(NCURSESW_INCLUDE_DIR curses.h PATH_SUFFIXES ncursesw REQUIRED)
  find_library(NCURSESW_LIBRARY ncursesw REQUIRED)
  find_library(TINFO_LIBRARY NAMES tinfow tinfo)
  target_include_directories(quirn_terminal PRIVATE ${NCURSESW_INCLUDE_DIR})
  target_compile_definitions(quirn_terminal PRIVATE _XOPEN_SOURCE_EXTENDED _DEFAULT_SOURCE)
  target_link_libraries(quirn_terminal PRIVATE ${NCURSESW_LIBRARY})
  if(TINFO_LIBRARY)
    target_link_libraries(quirn_terminal PRIVATE ${TINFO_LIBRARY})
  endif()
endif()

if(QUIRN_BUILD_TESTS)
  quirn_add_test(terminal_tests terminal_tmux_test.cpp LIBS quirn_test_support)
  target_compile_definitions(terminal_tests PRIVATE TERMCHECK_PATH="$<TARGET_FILE:termcheck>")
  add_dependencies(terminal_tests termcheck)
endif()
