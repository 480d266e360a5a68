# Wine tests (host pass). Every test runs in a fresh copy of one template prefix,
# with its own Xvfb and wineserver; see wine-run.sh for what the program sees.
#
#   dizu_wine_test(<ctest-name> COMMAND <windows-exe> [args...]
#                  [DRIVE_D none|fixed|cdrom|removable|floppy|network] [DRIVE_D_READONLY] [UNPRIVILEGED]
#                  [RELAY "user32.MessageBoxW;..."] [SCREEN 1920x1080] [TIMEOUT s]
#                  [EXPECT_EXIT n] [ENV NAME=VALUE...] [CHECK <host script> [args...]]
#                  [USER_NAME name] [LOCALE ll_CC.CHARSET] [DLL_OVERRIDES "uxtheme=n,b;..."]
#                  [LABELS ...])
#
# UNPRIVILEGED runs it as the user dizutest, which may not pass the folders
# above the checkout (or above the application's own files): in such a row every
# ENV value that is a Z: path is an input, copied into the run's own folder
# (--copy-env) as the program and Installer.exe are; what the program writes
# for the host to see goes under DIZU_TEST_DIR. Without root the row is skipped.
#
# USER_NAME and LOCALE run the program as that Windows user under that Unix
# locale, in copies of a template made for the pair by a fixture of its own
# (rig.template_<locale>_<hash>); a locale the system lacks is built into
# locales/ of the build tree. DLL_OVERRIDES adds entries to WINEDLLOVERRIDES.
#
# Without CHECK the test passes when the program ends with EXPECT_EXIT (default 0,
# compared modulo 256). With CHECK, the script decides; it runs on the host after
# every Wine process has ended, with DIZU_EXIT_CODE, DIZU_TEST_DIR, DIZU_D_DIR,
# DIZU_RELAY_LOG and WINEPREFIX set. DIZU_INSTALLER always names Installer.exe.
set(DIZU_WINE_TEMPLATE ${CMAKE_BINARY_DIR}/wine-template)
set(DIZU_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
set(DIZU_WIN_BIN ${CMAKE_BINARY_DIR}/win)
set(DIZU_INSTALLER_EXE ${CMAKE_BINARY_DIR}/win/installer/Installer.exe)

# The install scenarios (tests/e2e/install_scenarios.cpp) compare the installed
# files with the folder the build packed, and read the box and label calls.
get_property(DIZU_PAYLOAD_SOURCES GLOBAL PROPERTY DIZU_PAYLOAD_SOURCE_DIR)
set(DIZU_SCENARIOS_EXE ${DIZU_WIN_BIN}/tests/install_scenarios.exe)
set(DIZU_SCENARIOS_RELAY "user32.MessageBoxA;user32.MessageBoxW;user32.DrawTextA;user32.CreateWindowExA")
set(DIZU_SCENARIOS_ENV DIZU_PAYLOAD_LIST=Z:${DIZU_PAYLOAD_LIST} DIZU_PAYLOAD_SOURCES=Z:${DIZU_PAYLOAD_SOURCES})

add_test(NAME rig.template
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/make-template.sh ${DIZU_WINE_TEMPLATE})
set_tests_properties(rig.template PROPERTIES FIXTURES_SETUP dizu_wine TIMEOUT 300 LABELS wine)
set(DIZU_LOCALE_DIR ${CMAKE_BINARY_DIR}/locales)

# The template for one Windows user name and locale, made once however many
# tests use it; sets <out_dir> and <out_fixture>.
function(dizu_wine_user_template user_name locale out_dir out_fixture)
  string(SHA1 _hash "${user_name}|${locale}")
  string(SUBSTRING "${_hash}" 0 8 _hash)
  string(MAKE_C_IDENTIFIER "${locale}" _locale_id)
  set(_test rig.template_${_locale_id}_${_hash})
  set(_dir ${CMAKE_BINARY_DIR}/wine-template-${_locale_id}-${_hash})
  if(NOT TEST ${_test})
    set(_options)
    if(NOT user_name STREQUAL "")
      list(APPEND _options --user-name ${user_name})
    endif()
    if(NOT locale STREQUAL "")
      list(APPEND _options --locale ${locale} --locale-dir ${DIZU_LOCALE_DIR})
    endif()
    add_test(NAME ${_test} COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/make-template.sh ${_dir} ${_options})
    set_tests_properties(${_test} PROPERTIES FIXTURES_SETUP dizu_wine_${_hash} TIMEOUT 300 LABELS wine)
  endif()
  set(${out_dir} ${_dir} PARENT_SCOPE)
  set(${out_fixture} dizu_wine_${_hash} PARENT_SCOPE)
endfunction()

function(dizu_wine_test name)
  cmake_parse_arguments(PARSE_ARGV 1 W "UNPRIVILEGED;DRIVE_D_READONLY"
    "DRIVE_D;RELAY;SCREEN;TIMEOUT;EXPECT_EXIT;USER_NAME;LOCALE" "COMMAND;CHECK;ENV;LABELS;DLL_OVERRIDES")
  if(W_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "dizu_wine_test(${name}): unknown arguments ${W_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT W_COMMAND)
    message(FATAL_ERROR "dizu_wine_test(${name}): COMMAND is required")
  endif()
  if(NOT W_TIMEOUT)
    set(W_TIMEOUT 120)
  endif()
  set(_template ${DIZU_WINE_TEMPLATE})
  set(_fixture dizu_wine)
  set(_args)
  if(DEFINED W_USER_NAME OR DEFINED W_LOCALE)
    dizu_wine_user_template("${W_USER_NAME}" "${W_LOCALE}" _template _fixture)
    if(DEFINED W_USER_NAME)
      list(APPEND _args --user-name ${W_USER_NAME})
    endif()
    if(DEFINED W_LOCALE)
      list(APPEND _args --locale ${W_LOCALE} --locale-dir ${DIZU_LOCALE_DIR})
    endif()
  endif()
  list(APPEND _args --template ${_template} --name ${name} --timeout ${W_TIMEOUT}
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
  foreach(_o IN LISTS W_DLL_OVERRIDES)
    list(APPEND _args --dll-override ${_o})
  endforeach()
  foreach(_e IN LISTS W_ENV)
    list(APPEND _args --env ${_e})
    if(W_UNPRIVILEGED AND _e MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=[Zz]:")
      list(APPEND _args --copy-env ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(W_CHECK)
    list(APPEND _args --check ${W_CHECK} --)
  endif()
  add_test(NAME ${name} COMMAND ${DIZU_WINE_RUN} ${_args} -- ${W_COMMAND})
  # Copying the prefix and starting Xvfb come before the program's own time.
  math(EXPR _ctest_timeout "${W_TIMEOUT} + 60")
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${_fixture}
    TIMEOUT ${_ctest_timeout} LABELS "wine;${W_LABELS}")
  if(W_UNPRIVILEGED)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endfunction()

# The rig's own checks: unprivileged runs from a build tree under a folder of
# mode 700, as in root's home; a Win32 test program and the scenario program
# with a filter that selects no case fail, and cases that skip still skip.
add_test(NAME rig.private_tree
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_private_tree.sh ${DIZU_WINE_RUN} ${DIZU_WINE_TEMPLATE}
    ${DIZU_WIN_BIN}/tests/rig_smoke.exe ${DIZU_INSTALLER_EXE})
set_tests_properties(rig.private_tree PROPERTIES FIXTURES_REQUIRED dizu_wine TIMEOUT 300
  LABELS wine SKIP_RETURN_CODE 77)
add_test(NAME rig.no_test_fails
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_no_test.sh ${DIZU_WINE_RUN} ${DIZU_WINE_TEMPLATE}
    ${DIZU_WIN_BIN}/tests/action_test.exe
    -- ${DIZU_WIN_BIN}/tests/folder_shortcut_test.exe ${DIZU_SCENARIOS_EXE})
set_tests_properties(rig.no_test_fails PROPERTIES FIXTURES_REQUIRED dizu_wine TIMEOUT 300 LABELS wine)
