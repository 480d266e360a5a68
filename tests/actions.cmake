# The install and uninstall actions: their texts natively, every failure path
# as Win32 tests under Wine, and whole runs of Installer.exe.
if(CMAKE_CROSSCOMPILING)
  # The message tests run here too: they prove the cross compiler reads the
  # Persian texts' source exactly as the native one does.
  dizu_win_test(action_test win/action_test.cpp native/messages_test.cpp)
  target_link_libraries(action_test PRIVATE installer_win e2e_driver ZLIB::ZLIB ole32)

  dizu_win_test(install_scenarios e2e/install_scenarios.cpp ${CMAKE_SOURCE_DIR}/buildtools/payload_list.cpp)
  # The scanner's hold is an act of the fault injector (tests/faults).
  target_link_libraries(install_scenarios PRIVATE fault_control e2e_driver installer_pure gtest_main)

  # The figures of tests/bench/install_bench.sh.
  add_executable(install_baseline bench/install_baseline.cpp $<TARGET_OBJECTS:picture_data>)
  target_include_directories(install_baseline PRIVATE ${CMAKE_SOURCE_DIR} ${DIZU_GEN_DIR})
  target_compile_options(install_baseline PRIVATE ${DIZU_WIN_FLAGS} -O2)
  target_link_options(install_baseline PRIVATE ${DIZU_WIN_LINK})
  target_link_libraries(install_baseline PRIVATE installer_win ZLIB::ZLIB ole32 uuid shell32)
  add_executable(install_bench bench/install_bench.cpp)
  target_compile_options(install_bench PRIVATE ${DIZU_WIN_FLAGS} -O1)
  target_link_options(install_bench PRIVATE ${DIZU_WIN_LINK})
  target_link_libraries(install_bench PRIVATE e2e_driver installer_pure)
else()
  dizu_native_test(action_messages native/messages_test.cpp)
  target_link_libraries(action_messages PRIVATE installer_pure_san)
  dizu_native_test(action_paths native/file_path_test.cpp)
  target_link_libraries(action_paths PRIVATE installer_pure_san)

  set(_action_test ${DIZU_WIN_BIN}/tests/action_test.exe)
  set(_box_calls "user32.MessageBoxA;user32.MessageBoxW")
  # A program folder and a leftover temporary planted as symbolic links, made
  # on the host where Wine shows them as reparse points, afresh for every run.
  set(_linked ${CMAKE_CURRENT_BINARY_DIR}/linked-folder)
  add_test(NAME actions.plant_links COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/win/plant_links.sh ${_linked})
  set_tests_properties(actions.plant_links PROPERTIES FIXTURES_SETUP dizu_links LABELS actions)
  dizu_wine_test(actions.win COMMAND ${_action_test} --gtest_filter=-*RunsOutOfRoom*
    RELAY "${_box_calls};kernel32.WritePrivateProfileStringA" TIMEOUT 300 LABELS actions
    ENV DIZU_LINKED_FOLDER=Z:${_linked}/Dizu DIZU_LINKED_LEFTOVER=Z:${_linked}/leftover/Dizu
      DIZU_PLANTED=Z:${_linked})
  set_property(TEST actions.win APPEND PROPERTY FIXTURES_REQUIRED dizu_links)

  # The full volume needs a small file system, mounted in a namespace of its
  # own; without the privilege to make one the script skips with 77.
  add_test(NAME actions.win_full_volume
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/win/action_small_volume.sh
      ${DIZU_WINE_RUN} --template ${DIZU_WINE_TEMPLATE} --name actions.win_full_volume
      --timeout 120 --relay "user32.MessageBoxA,user32.MessageBoxW" --env DIZU_SMALL_DIR=Z:@SMALL@
      -- ${_action_test} --gtest_filter=*RunsOutOfRoom*)
  set_tests_properties(actions.win_full_volume PROPERTIES FIXTURES_REQUIRED dizu_wine
    TIMEOUT 180 LABELS "wine;actions" SKIP_RETURN_CODE 77)

  # Whole runs of Installer.exe, one prefix each, D: a fixed drive.
  set(_check ${CMAKE_CURRENT_SOURCE_DIR}/e2e/install_check.sh)
  foreach(_case
      "first_install_uninstall;FirstInstallThenUninstall;;link"
      "reinstall;ReinstallLeavesTheUsersFile;;link"
      "main_program_held_open;MainProgramHeldOpenFailsAlone;;link"
      "folder_denied;FolderThatCannotBeMade;denied;no-link"
      "uninstall_cases;UninstallCancelThenPartialThenUsersFile;;link"
      "killed_reinstall;KilledReinstallLeavesEveryFileWhole;;link")
    list(GET _case 0 _name)
    list(GET _case 1 _filter)
    list(GET _case 2 _denied)
    set(_privilege "")
    if(_denied)
      # An unprivileged user on a D: it may not write in: the folder gets error 5.
      set(_privilege UNPRIVILEGED DRIVE_D_READONLY)
    endif()
    list(GET _case 3 _link)
    dizu_wine_test(actions.e2e_${_name} COMMAND ${DIZU_SCENARIOS_EXE} --gtest_filter=InstallScenario.${_filter}
      DRIVE_D fixed ${_privilege} RELAY "${DIZU_SCENARIOS_RELAY}" TIMEOUT 240 LABELS actions
      ENV ${DIZU_SCENARIOS_ENV}
      CHECK ${_check} ${_link})
  endforeach()

  # A shop's machine: kept copies, a scanner's hold, a second copy, a
  # read-only leftover (which binds only an unprivileged user under Wine).
  set(_file_calls "${DIZU_SCENARIOS_RELAY};kernel32.CreateFileA;kernel32.FlushFileBuffers;kernel32.MoveFileExA;kernel32.DeleteFileA")
  foreach(_case
      "reinstall_keeps_changed_data;ReinstallKeepsTheShopsChangedData;;link"
      "uninstall_keeps_changed_data;UninstallKeepsTheShopsChangedData;;link"
      "scanner_hold;ScannerHoldIsWaitedOut;;link"
      "second_copy;SecondCopyLeavesTheFirstAlone;;link"
      "denied_mutex;DeniedMutexCountsAsTaken;;no-link"
      "leftover_read_only;LeftoverReadOnlyTemporaryIsCleared;UNPRIVILEGED;link"
      "linked_folder;LinkedFolderIsNeitherWrittenNorEmptied;;no-link"
      "folder_swapped;FolderSwappedForALinkMeanwhileIsNotWrittenThrough;;link")
    list(GET _case 0 _name)
    list(GET _case 1 _filter)
    list(GET _case 2 _privilege)
    list(GET _case 3 _link)
    dizu_wine_test(actions.e2e_${_name} COMMAND ${DIZU_SCENARIOS_EXE} --gtest_filter=InstallScenario.${_filter}
      DRIVE_D fixed ${_privilege} RELAY "${_file_calls}" TIMEOUT 240 LABELS actions
      ENV ${DIZU_SCENARIOS_ENV}
      CHECK ${_check} ${_link})
  endforeach()
endif()
