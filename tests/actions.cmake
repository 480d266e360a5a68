# The install and uninstall actions: their texts natively, every failure path
# as Win32 tests under Wine, and whole runs of Installer.exe.
if(CMAKE_CROSSCOMPILING)
  dizu_win_test(action_test win/action_test.cpp)
  target_link_libraries(action_test PRIVATE installer_win ZLIB::ZLIB ole32)
else()
  dizu_native_test(action_messages native/messages_test.cpp)
  target_link_libraries(action_messages PRIVATE installer_pure_san)

  set(_action_test ${DIZU_WIN_BIN}/tests/action_test.exe)
  set(_box_calls "user32.MessageBoxA;user32.MessageBoxW")
  dizu_wine_test(actions.win COMMAND ${_action_test} --gtest_filter=-*RunsOutOfRoom*
    RELAY "${_box_calls}" TIMEOUT 300 LABELS actions)

  # The full volume needs a small file system, mounted in a namespace of its own.
  add_test(NAME actions.win_full_volume
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/win/action_small_volume.sh
      ${DIZU_WINE_RUN} --template ${DIZU_WINE_TEMPLATE} --name actions.win_full_volume
      --timeout 120 --relay "user32.MessageBoxA,user32.MessageBoxW" --env DIZU_SMALL_DIR=Z:@SMALL@
      -- ${_action_test} --gtest_filter=*RunsOutOfRoom*)
  set_tests_properties(actions.win_full_volume PROPERTIES FIXTURES_REQUIRED dizu_wine
    TIMEOUT 180 LABELS "wine;actions")
endif()
