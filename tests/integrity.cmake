# The executable's check of its own data: damaged copies of Installer.exe,
# started end to end under Wine.
if(CMAKE_CROSSCOMPILING)
  dizu_win_test(damaged_installer ${CMAKE_CURRENT_SOURCE_DIR}/integrity/damaged_installer.cpp)
  target_link_libraries(damaged_installer PRIVATE e2e_driver gtest_main)
else()
  # The CHECK script confirms on the host that no run wrote anything.
  dizu_wine_test(integrity.damaged_installer COMMAND ${DIZU_WIN_BIN}/tests/damaged_installer.exe
    DRIVE_D fixed RELAY "user32.MessageBoxA;user32.MessageBoxW" TIMEOUT 180
    ENV DIZU_PAYLOAD_BIN=Z:${DIZU_GEN_DIR}/installer/payload/payload.bin
        DIZU_PICTURE_RLE=Z:${DIZU_GEN_DIR}/resources/picture.rle
    CHECK ${CMAKE_CURRENT_SOURCE_DIR}/integrity/check_nothing_written.sh)
endif()
