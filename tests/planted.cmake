# Planted DLLs: a DLL named like one that Windows loads on demand, placed
# beside Installer.exe, must not run inside it; the executable imports only
# DLLs that Windows never takes from the executable's folder.
if(CMAKE_CROSSCOMPILING)
  # The plant: built as planted_uxtheme.dll, copied as uxtheme.dll by the test.
  add_library(planted_uxtheme SHARED ${CMAKE_CURRENT_SOURCE_DIR}/planted/planted_dll.cpp)
  set_target_properties(planted_uxtheme PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  target_compile_options(planted_uxtheme PRIVATE ${DIZU_WIN_FLAGS} -O1)
  target_link_options(planted_uxtheme PRIVATE ${DIZU_WIN_LINK})

  add_executable(planted_window WIN32 ${CMAKE_CURRENT_SOURCE_DIR}/planted/window_only.cpp)
  target_include_directories(planted_window PRIVATE ${CMAKE_SOURCE_DIR} ${DIZU_GEN_DIR})
  target_compile_options(planted_window PRIVATE ${DIZU_WIN_FLAGS} -O1)
  target_link_options(planted_window PRIVATE ${DIZU_WIN_LINK})
  target_link_libraries(planted_window PRIVATE e2e_driver)

  dizu_win_test(planted_test ${CMAKE_CURRENT_SOURCE_DIR}/planted/planted_test.cpp)
  target_link_libraries(planted_test PRIVATE e2e_driver gtest_main)
  add_dependencies(planted_test planted_uxtheme planted_window)
else()
  dizu_wine_test(planted.uxtheme COMMAND ${DIZU_WIN_BIN}/tests/planted_test.exe
    DLL_OVERRIDES "uxtheme=n,b" TIMEOUT 120 LABELS planted)
  add_test(NAME planted.imports
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/planted/check_imports.sh ${DIZU_INSTALLER_EXE})
  set_tests_properties(planted.imports PROPERTIES LABELS planted)
endif()
