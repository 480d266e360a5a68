# The executable's check of its whole file: damaged copies of Installer.exe,
# started end to end under Wine, and the sealing tool natively.
if(CMAKE_CROSSCOMPILING)
  dizu_win_test(damaged_installer ${CMAKE_CURRENT_SOURCE_DIR}/integrity/damaged_installer.cpp)
  target_link_libraries(damaged_installer PRIVATE e2e_driver gtest_main)
else()
  # The CHECK script confirms on the host that no run wrote anything.
  # The places to damage are found from the build's own outputs: the payload,
  # its table, the picture, the linker's map; the signed copies come from the
  # signing test.
  dizu_wine_test(integrity.damaged_installer COMMAND ${DIZU_WIN_BIN}/tests/damaged_installer.exe
    DRIVE_D fixed RELAY "user32.MessageBoxA;user32.MessageBoxW;user32.CreateWindowExA" TIMEOUT 300
    ENV DIZU_PAYLOAD_BIN=Z:${DIZU_GEN_DIR}/installer/payload/payload.bin
        DIZU_PAYLOAD_TABLE=Z:${DIZU_GEN_DIR}/installer/payload/payload_table.cpp
        DIZU_PICTURE_RLE=Z:${DIZU_GEN_DIR}/resources/picture.rle
        DIZU_INSTALLER_MAP=Z:${DIZU_WIN_BIN}/installer/Installer.map
        DIZU_SIGNED_INSTALLER=Z:${CMAKE_CURRENT_BINARY_DIR}/signing/sign/Installer.exe
    CHECK ${CMAKE_CURRENT_SOURCE_DIR}/integrity/check_nothing_written.sh)
  set_property(TEST integrity.damaged_installer APPEND PROPERTY FIXTURES_REQUIRED dizu_signed)
endif()

# The seal of the whole file: the build tool (sanitized) and the check.
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(seal_image_san ${CMAKE_SOURCE_DIR}/buildtools/seal_image.cpp)
  target_link_libraries(seal_image_san PRIVATE installer_pure_san)
  dizu_sanitize(seal_image_san)
  dizu_native_test(image_check_test ${CMAKE_CURRENT_SOURCE_DIR}/native/image_check_test.cpp)
  target_link_libraries(image_check_test PRIVATE installer_pure_san ZLIB::ZLIB)
  target_compile_definitions(image_check_test PRIVATE
    DIZU_SEAL_IMAGE="$<TARGET_FILE:seal_image_san>" DIZU_INSTALLER_EXE="${DIZU_INSTALLER_EXE}")
  add_dependencies(image_check_test seal_image_san)
endif()

# The figure of tests/bench/image_check_bench.sh.
if(CMAKE_CROSSCOMPILING)
  add_executable(image_check_bench ${CMAKE_SOURCE_DIR}/tests/bench/image_check_bench.cpp)
  target_include_directories(image_check_bench PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(image_check_bench PRIVATE ${DIZU_WIN_FLAGS} -O2)
  target_link_options(image_check_bench PRIVATE ${DIZU_WIN_LINK})
  target_link_libraries(image_check_bench PRIVATE installer_pure)
endif()
