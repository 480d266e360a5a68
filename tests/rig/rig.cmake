# Wine tests (host pass). Every test runs in a fresh copy of one template prefix,
# with its own Xvfb and wineserver; see wine-run.sh for what the program sees.
#
#   dizu_wine_test(<ctest-name> COMMAND <windows-exe> [args...]
#                  [DRIVE_D none|fixed|cdrom|removable|floppy|network] [DRIVE_D_READONLY] [UNPRIVILEGED]
#                  [RELAY "user32.MessageBoxW;..."] [SCREEN 1920x1080] [TIMEOUT s]
#                  [EXPECT_EXIT n] [ENV NAME=VALUE...] [CHECK <host script> [args...]]
#                  [LABELS ...])
#
# Without CHECK the test passes when the program ends with EXPECT_EXIT (default 0,
# compared modulo 256). With CHECK, the script decides; it runs on the host after
# every Wine process has ended, with DIZU_EXIT_CODE, DIZU_TEST_DIR, DIZU_D_DIR,
# DIZU_RELAY_LOG and WINEPREFIX set. DIZU_INSTALLER always names Installer.exe.
set(DIZU_WINE_TEMPLATE ${CMAKE_BINARY_DIR}/wine-template)
set(DIZU_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
set(DIZU_WIN_BIN ${CMAKE_BINARY_DIR}/win)
set(DIZU_INSTALLER_EXE ${CMAKE_BINARY_DIR}/win/installer/Installer.exe)

add_test(NAME rig.template
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/make-template.sh ${DIZU_WINE_TEMPLATE})
set_tests_properties(rig.template PROPERTIES FIXTURES_SETUP dizu_wine TIMEOUT 300 LABELS wine)

function(dizu_wine_test name)
  cmake_parse_arguments(PARSE_ARGV 1 W "UNPRIVILEGED;DRIVE_D_READONLY"
    "DRIVE_D;RELAY;SCREEN;TIMEOUT;EXPECT_EXIT" "COMMAND;CHECK;ENV;LABELS")
  if(W_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "dizu_wine_test(${name}): unknown arguments ${W_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT W_COMMAND)
    message(FATAL_ERROR "dizu_wine_test(${name}): COMMAND is required")
  endif()
  if(NOT W_TIMEOUT)
    set(W_TIMEOUT 120)
  endif()
  set(_args --template ${DIZU_WINE_TEMPLATE} --name ${name} --timeout ${W_TIMEOUT}
            --installer ${DIZU_INSTALLER_EXE})
  if(W_DRIVE_D)
    list(APPEND _args --drive-d ${W_DRIVE_D})
  endif()
  if(W_DRIVE_D_READONLY)
    list(APPEND _args --drive-d-readonly)
  endif()
  if(W_UNPRIVILEGED)
    list(APPEND _args --unprivileged)
  endif()
  if(W_RELAY)
    # Passed with commas: a semicolon would split the CMake list.
    string(REPLACE ";" "," _relay "${W_RELAY}")
    list(APPEND _args --relay "${_relay}")
  endif()
  if(W_SCREEN)
    list(APPEND _args --screen ${W_SCREEN})
  endif()
  if(DEFINED W_EXPECT_EXIT)
    list(APPEND _args --expect-exit ${W_EXPECT_EXIT})
  endif()
  foreach(_e IN LISTS W_ENV)
    list(APPEND _args --env ${_e})
  endforeach()
  if(W_CHECK)
    list(APPEND _args --check ${W_CHECK} --)
  endif()
  add_test(NAME ${name} COMMAND ${DIZU_WINE_RUN} ${_args} -- ${W_COMMAND})
  # Copying the prefix and starting Xvfb come before the program's own time.
  math(EXPR _ctest_timeout "${W_TIMEOUT} + 60")
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED dizu_wine
    TIMEOUT ${_ctest_timeout} LABELS "wine;${W_LABELS}")
endfunction()
