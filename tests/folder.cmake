# Program folder, installed-state probe and desktop shortcut: the rules
# natively, the Win32 routines and Installer.exe under Wine.
if(CMAKE_CROSSCOMPILING)
  dizu_win_test(folder_shortcut_test win/shortcut_test.cpp)
  target_link_libraries(folder_shortcut_test PRIVATE installer_win e2e_driver)
  add_executable(folder_probe e2e/folder_probe.cpp)
  target_include_directories(folder_probe PRIVATE ${CMAKE_SOURCE_DIR} ${DIZU_GEN_DIR})
  target_compile_options(folder_probe PRIVATE ${DIZU_WIN_FLAGS} -O1)
  target_link_options(folder_probe PRIVATE ${DIZU_WIN_LINK})
  target_link_libraries(folder_probe PRIVATE installer_win e2e_driver)
else()
  dizu_native_test(folder_rule_test native/folder_rule_test.cpp)
  target_link_libraries(folder_rule_test PRIVATE installer_pure_san)

  set(_shortcut ${DIZU_WIN_BIN}/tests/folder_shortcut_test.exe)
  set(_probe ${DIZU_WIN_BIN}/tests/folder_probe.exe)
  dizu_wine_test(wine.folder.shortcut_save COMMAND ${_shortcut} --gtest_filter=ShortcutSave.*
    CHECK ${CMAKE_CURRENT_SOURCE_DIR}/win/shortcut_lnkinfo_check.sh)
  dizu_wine_test(wine.folder.shortcut_failure COMMAND ${_shortcut} --gtest_filter=ShortcutFailure.*)
  dizu_wine_test(wine.folder.shortcut_com_failure COMMAND ${_shortcut} --gtest_filter=ShortcutComFailure.*)

  # The folder and the probe in this process, one case per drive and state.
  foreach(_case
      "fixed;D:\\Dizu;present;installed"
      "fixed;D:\\Dizu;no-file;absent"
      "fixed;D:\\Dizu;no-folder;absent"
      "fixed;D:\\Dizu;held;installed"
      "cdrom;C:\\Dizu;present;installed"
      "removable;C:\\Dizu;no-folder;absent"
      "network;C:\\Dizu;present;installed"
      "none;C:\\Dizu;present;installed"
      "none;C:\\Dizu;no-file;absent")
    list(GET _case 0 _drive)
    list(GET _case 2 _state)
    list(REMOVE_AT _case 0)
    dizu_wine_test(wine.folder.probe_${_drive}_${_state} DRIVE_D ${_drive}
      COMMAND ${_probe} check ${_case})
  endforeach()
  # The probe looks for presence only: a read-only installation counts even
  # for a user that the file permissions bind.
  dizu_wine_test(wine.folder.probe_fixed_read-only DRIVE_D fixed UNPRIVILEGED
    COMMAND ${_probe} check D:\\Dizu read-only installed)

  # Installer.exe itself: the label it draws and the file its probe opens.
  foreach(_case
      "fixed;D:\\Dizu;no-folder;Install"
      "fixed;D:\\Dizu;present;Reinstall"
      "fixed;D:\\Dizu;no-file;Install"
      "fixed;D:\\Dizu;held;Reinstall"
      "cdrom;C:\\Dizu;no-folder;Install"
      "cdrom;C:\\Dizu;present;Reinstall"
      "none;C:\\Dizu;present;Reinstall")
    list(GET _case 0 _drive)
    list(GET _case 2 _state)
    list(REMOVE_AT _case 0)
    dizu_wine_test(wine.folder.label_${_drive}_${_state} DRIVE_D ${_drive}
      RELAY "user32.DrawTextA;kernel32.CreateFileA" COMMAND ${_probe} label ${_case})
  endforeach()
  dizu_wine_test(wine.folder.label_fixed_read-only DRIVE_D fixed UNPRIVILEGED
    RELAY "user32.DrawTextA;kernel32.CreateFileA" COMMAND ${_probe} label D:\\Dizu read-only Reinstall)
  dizu_wine_test(wine.folder.install_without_shell_link DRIVE_D fixed
    RELAY "user32.DrawTextA;user32.MessageBoxA;user32.MessageBoxW"
    COMMAND ${_probe} raise)
endif()
