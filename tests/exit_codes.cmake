# The exit codes of README's table, asserted as the documented numbers.
if(CMAKE_CROSSCOMPILING)
  dizu_win_test(exit_codes_test win/exit_codes_test.cpp)
  target_link_libraries(exit_codes_test PRIVATE installer_win e2e_driver ole32)
else()
  dizu_wine_test(wine.exit_codes COMMAND ${DIZU_WIN_BIN}/tests/exit_codes_test.exe TIMEOUT 180)
endif()
