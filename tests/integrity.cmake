# The executable's check of its whole file: damaged copies of Installer.exe
# and copies changed behind a fresh seal, started end to end under Wine, and
# the sealing tool natively.
if(CMAKE_CROSSCOMPILING)
  dizu_win_test(damaged_installer ${CMAKE_CURRENT_SOURCE_DIR}/integrity/damaged_installer.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/integrity/installer_copies.cpp)
  target_link_libraries(damaged_installer PRIVATE e2e_driver gtest_main)
  dizu_win_test(resealed_installer ${CMAKE_CURRENT_SOURCE_DIR}/integrity/resealed_installer.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/integrity/installer_copies.cpp)
  target_link_libraries(resealed_installer PRIVATE e2e_driver installer_pure gtest_main)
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
    CHECK ${CMAKE_CURRENT_SOURCE_DIR}/integrity/check_nothing_written.sh LABELS integrity)
  set_property(TEST integrity.damaged_installer APPEND PROPERTY FIXTURES_REQUIRED dizu_signed)
endif()

# Copies changed in one place that a start-up check after the whole-file
# check reads, then sealed again with the build's own seal_image: the seal
# passes, and that later check alone must refuse each copy. The control takes
# the same path with nothing changed and must open. The copies are made again
# whenever Installer.exe is linked again; each is one row.
#
#   row                        change, as patch_installer takes it    outcome
set(_resealed_cases
  "intact                      |none                                 |opens"
  "picture_524x505             |picture 524 505                      |refused"
  "picture_524x507             |picture 524 507                      |refused"
  "picture_523x506             |picture 523 506                      |refused"
  "picture_506x524             |picture 506 524                      |refused"
  "picture_32768x32768         |picture 32768 32768                  |refused"
  # Entry 37 ends the block: one byte more ends past it.
  "entry37_one_byte_past_end   |packed_size 37 +1                    |refused"
  # A sum of start and size would wrap in 32 bits and land inside the block.
  "entry27_size_4294967295     |packed_size 27 4294967295            |refused"
  "entry37_starts_past_end     |packed_data 37 end+1                 |refused"
  "entry1_starts_at_end        |packed_data 1 end                    |refused"
  "entry1_starts_before_block  |packed_data 1 -1                     |refused")
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(patch_installer ${CMAKE_CURRENT_SOURCE_DIR}/integrity/patch_installer.cpp)
  target_include_directories(patch_installer PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(patch_installer PRIVATE -O2 -Wall -Wextra)
  set(_resealed ${CMAKE_CURRENT_BINARY_DIR}/integrity/resealed)
  file(MAKE_DIRECTORY ${_resealed})
  # The Windows pass's outputs and the generated inputs they were linked from.
  # The map is written by the same link as Installer.exe, which stands for
  # both among the dependencies.
  set(_generated ${DIZU_GEN_DIR}/installer/payload/payload_table.cpp
    ${DIZU_GEN_DIR}/installer/payload/payload.bin ${DIZU_GEN_DIR}/resources/picture.rle)
  set(_patch_inputs ${DIZU_INSTALLER_EXE} ${DIZU_WIN_BIN}/installer/Installer.map ${_generated})
  set(_copies)
  foreach(_case IN LISTS _resealed_cases)
    string(REPLACE "|" ";" _fields "${_case}")
    list(TRANSFORM _fields STRIP)
    list(GET _fields 0 _name)
    list(GET _fields 1 _change)
    list(GET _fields 2 _outcome)
    separate_arguments(_change UNIX_COMMAND "${_change}")
    set(_copy ${_resealed}/${_name}.exe)
    add_custom_command(OUTPUT ${_copy}
      COMMAND patch_installer ${_patch_inputs} ${_copy} ${_change}
      COMMAND seal_image ${_copy}
      DEPENDS patch_installer seal_image ${DIZU_INSTALLER_EXE} ${_generated} win
      COMMENT "Changing and sealing again a copy of Installer.exe: ${_name}"
      VERBATIM)
    list(APPEND _copies ${_copy})
    dizu_wine_test(integrity.resealed.${_name} COMMAND ${DIZU_WIN_BIN}/tests/resealed_installer.exe
      DRIVE_D fixed RELAY "user32.MessageBoxA;user32.MessageBoxW;user32.CreateWindowExA"
      ENV DIZU_RESEALED_COPY=Z:${_copy} DIZU_RESEALED_OUTCOME=${_outcome}
      CHECK ${CMAKE_CURRENT_SOURCE_DIR}/integrity/check_nothing_written.sh
      LABELS integrity)
  endforeach()
  add_custom_target(resealed_copies ALL DEPENDS ${_copies})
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
