# End-to-end runs under Wine: the rig's own smoke program, the driver library,
# and the test programs that start Installer.exe through it.
if(CMAKE_CROSSCOMPILING)
  add_executable(rig_smoke ${CMAKE_CURRENT_SOURCE_DIR}/rig/rig_smoke.cpp)
  target_compile_options(rig_smoke PRIVATE ${DIZU_WIN_FLAGS})
  target_link_options(rig_smoke PRIVATE ${DIZU_WIN_LINK})

  # The driver: start, watch and work Installer.exe; read the relay trace.
  add_library(e2e_driver STATIC ${CMAKE_CURRENT_SOURCE_DIR}/e2e/driver.cpp
                                ${CMAKE_CURRENT_SOURCE_DIR}/e2e/driver_relay.cpp)
  target_include_directories(e2e_driver PUBLIC ${CMAKE_SOURCE_DIR} ${DIZU_GEN_DIR})
  target_compile_options(e2e_driver PRIVATE ${DIZU_WIN_FLAGS} -O1)
  target_link_libraries(e2e_driver PUBLIC user32 gdi32)

  dizu_win_test(window_e2e_test ${CMAKE_CURRENT_SOURCE_DIR}/e2e/window_e2e_test.cpp
                $<TARGET_OBJECTS:picture_data>)
  target_link_libraries(window_e2e_test PRIVATE e2e_driver kit_pure gtest_main)

  # The figures of tests/bench/wine_window_bench.sh and the Windows half of
  # tests/rig/screenshot.sh.
  foreach(_tool window_bench window_shot)
    add_executable(${_tool} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/${_tool}.cpp)
    target_compile_options(${_tool} PRIVATE ${DIZU_WIN_FLAGS} -O1)
    target_link_options(${_tool} PRIVATE ${DIZU_WIN_LINK})
    target_link_libraries(${_tool} PRIVATE e2e_driver)
  endforeach()
  # The floor that wine_window_bench.sh sets the installer's first paint
  # against, built the way Installer.exe is.
  add_executable(first_paint_floor WIN32 ${CMAKE_SOURCE_DIR}/tests/bench/first_paint_floor.cpp
                 $<TARGET_OBJECTS:picture_data>)
  dizu_windows_code(first_paint_floor)
  target_link_libraries(first_paint_floor PRIVATE installer_pure kit_pure user32 gdi32)
  target_link_options(first_paint_floor PRIVATE -s -Wl,--gc-sections)
else()
  dizu_native_test(e2e_relay_log_test ${CMAKE_CURRENT_SOURCE_DIR}/e2e/driver_relay_test.cpp
                   ${CMAKE_CURRENT_SOURCE_DIR}/e2e/driver_relay.cpp)

  set(_smoke ${DIZU_WIN_BIN}/tests/rig_smoke.exe)
  set(_check ${CMAKE_CURRENT_SOURCE_DIR}/rig/check_smoke.sh)
  # GetDriveTypeA: 1 no drive, 2 removable, 3 fixed, 4 network, 5 CD-ROM.
  dizu_wine_test(rig.smoke COMMAND ${_smoke} 1 0 CHECK ${_check} 0 root 1920x1080)
  dizu_wine_test(rig.smoke_exit_code COMMAND ${_smoke} 1 7 EXPECT_EXIT 7)
  dizu_wine_test(rig.smoke_fixed_d COMMAND ${_smoke} 3 0 write-d DRIVE_D fixed
    CHECK ${_check} 0 root 1920x1080 yes)
  dizu_wine_test(rig.smoke_cdrom_d COMMAND ${_smoke} 5 0 DRIVE_D cdrom)
  dizu_wine_test(rig.smoke_removable_d COMMAND ${_smoke} 2 0 DRIVE_D removable)
  dizu_wine_test(rig.smoke_network_d COMMAND ${_smoke} 4 0 DRIVE_D network)
  dizu_wine_test(rig.smoke_unprivileged COMMAND ${_smoke} 3 0 write-d DRIVE_D fixed UNPRIVILEGED
    CHECK ${_check} 0 dizutest 1920x1080 yes)
  dizu_wine_test(rig.smoke_relay_small_screen COMMAND ${_smoke} 1 0
    RELAY "kernel32.GetTickCount;user32.CreateWindowExA" SCREEN 1366x768
    CHECK ${_check} 0 root 1366x768 no "Call user32.CreateWindowExA(")

  set(_window ${DIZU_WIN_BIN}/tests/window_e2e_test.exe)
  dizu_wine_test(e2e.window COMMAND ${_window} --gtest_filter=WindowE2e.* DRIVE_D fixed)
  dizu_wine_test(e2e.window_small_screen COMMAND ${_window} --gtest_filter=WindowE2e.PlacementAndStyle
    SCREEN 1366x768 DRIVE_D fixed)
  dizu_wine_test(e2e.window_relay COMMAND ${_window} --gtest_filter=WindowRelay.*
    RELAY "gdi32.StretchDIBits;gdi32.RoundRect" DRIVE_D fixed)
endif()
