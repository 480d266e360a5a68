# Two clean builds from the same sources give a byte-identical Installer.exe.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME repro.installer
    COMMAND ${CMAKE_SOURCE_DIR}/tests/repro/check-reproducible.sh
            ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/win/installer/Installer.exe)
  set_tests_properties(repro.installer PROPERTIES TIMEOUT 900)
endif()
