# A Windows user whose name no ANSI code page holds: مهدی ends in the Persian
# YEH (U+06CC), which code page 1256 lacks, and a Western code page holds none
# of its letters. A first install in such a profile must put the shortcut on
# that user's own desktop. One row per Unix locale, each with its own template.
if(NOT CMAKE_CROSSCOMPILING)
  # The link path is joined in UTF-16 and refused whole when it does not fit.
  dizu_native_test(link_path_test ${CMAKE_CURRENT_SOURCE_DIR}/native/link_path_test.cpp)
  # The shortcut routine itself with the user's desktop renamed to that name.
  dizu_wine_test(persian.shortcut_desktop COMMAND ${DIZU_WIN_BIN}/tests/folder_shortcut_test.exe
    --gtest_filter=ShortcutPersianDesktop.* LABELS persian)

  set(_user "مهدی")
  foreach(_row
      "fa_ir;fa_IR.UTF-8"    # Wine's ANSI code page 1256
      "c_utf8;C.UTF-8")      # Wine's ANSI code page 1252
    list(GET _row 0 _name)
    list(GET _row 1 _locale)
    dizu_wine_test(persian.first_install_${_name}
      COMMAND ${DIZU_SCENARIOS_EXE} --gtest_filter=InstallScenario.FirstInstallThenUninstall
      USER_NAME ${_user} LOCALE ${_locale} DRIVE_D fixed RELAY "${DIZU_SCENARIOS_RELAY}" TIMEOUT 240
      LABELS persian ENV ${DIZU_SCENARIOS_ENV}
      CHECK ${CMAKE_CURRENT_SOURCE_DIR}/e2e/install_check.sh link ${_user})
  endforeach()
endif()
