# Failures on purpose: a fault injector loaded into the running Installer.exe
# fails or ends the process at any watched call, or has another program act
# right before it (tests/faults/fault_plan.h); its own test against a small
# subject, holds shown by injection, the sweep that fails every call of each
# action once, and the sweep of acts.
if(CMAKE_CROSSCOMPILING)
  set(_faults ${CMAKE_CURRENT_SOURCE_DIR}/faults)
  add_library(fault_injector SHARED ${_faults}/fault_injector.cpp)
  set_target_properties(fault_injector PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  target_include_directories(fault_injector PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(fault_injector PRIVATE ${DIZU_WIN_FLAGS} -O1)
  target_link_options(fault_injector PRIVATE ${DIZU_WIN_LINK})
  target_link_libraries(fault_injector PRIVATE ole32 uuid)

  add_executable(fault_target ${_faults}/fault_target.c)
  target_compile_options(fault_target PRIVATE ${DIZU_WIN_FLAGS} -O1)
  target_link_options(fault_target PRIVATE ${DIZU_WIN_LINK})
  target_link_libraries(fault_target PRIVATE ole32 uuid shell32)

  add_library(fault_control STATIC ${_faults}/fault_control.cpp ${_faults}/fault_world.cpp
              ${CMAKE_SOURCE_DIR}/buildtools/payload_list.cpp)
  target_include_directories(fault_control PUBLIC ${CMAKE_SOURCE_DIR} ${DIZU_GEN_DIR})
  target_compile_options(fault_control PRIVATE ${DIZU_WIN_FLAGS} -O1)
  target_link_libraries(fault_control PUBLIC e2e_driver installer_pure ole32 uuid shell32)
  add_dependencies(fault_control fault_injector)

  dizu_win_test(faults_test ${_faults}/injector_test.cpp ${_faults}/holds_test.cpp ${_faults}/rows_test.cpp
    ${_faults}/act_rows_test.cpp)
  target_link_libraries(faults_test PRIVATE fault_control gtest_main)
  add_dependencies(faults_test fault_target)

  add_executable(fault_sweep ${_faults}/fault_sweep.cpp)
  target_compile_options(fault_sweep PRIVATE ${DIZU_WIN_FLAGS} -O1)
  target_link_options(fault_sweep PRIVATE ${DIZU_WIN_LINK})
  target_link_libraries(fault_sweep PRIVATE fault_control)
else()
  set(_faults_test ${DIZU_WIN_BIN}/tests/faults_test.exe)
  dizu_wine_test(faults.injector COMMAND ${_faults_test} --gtest_filter=FaultInjector.*:*FailedCalls.*:*EndedProcess.*:*ActsAndAnswers.*
    TIMEOUT 120 LABELS faults)
  dizu_wine_test(faults.holds COMMAND ${_faults_test} --gtest_filter=HoldByInjection.*
    DRIVE_D fixed TIMEOUT 120 LABELS faults ENV ${DIZU_SCENARIOS_ENV})
  dizu_wine_test(faults.rows COMMAND ${_faults_test} --gtest_filter=Rows/RowByInjection.*
    DRIVE_D fixed TIMEOUT 400 LABELS faults ENV ${DIZU_SCENARIOS_ENV})
  dizu_wine_test(faults.act_rows COMMAND ${_faults_test} --gtest_filter=Acts/ActByInjection.*
    DRIVE_D fixed TIMEOUT 300 LABELS faults ENV ${DIZU_SCENARIOS_ENV})
  # One entry per state, so that two run side by side under ctest -j2.
  foreach(_state start install reinstall uninstall)
    dizu_wine_test(faults.sweep_${_state} COMMAND ${DIZU_WIN_BIN}/tests/fault_sweep.exe --state ${_state}
      DRIVE_D fixed TIMEOUT 400 LABELS faults ENV ${DIZU_SCENARIOS_ENV})
  endforeach()
  # Another program's acts where they can do harm (fault_sweep.cpp, --acts).
  foreach(_state reinstall uninstall)
    dizu_wine_test(faults.acts_${_state} COMMAND ${DIZU_WIN_BIN}/tests/fault_sweep.exe --acts --state ${_state}
      DRIVE_D fixed TIMEOUT 400 LABELS faults ENV ${DIZU_SCENARIOS_ENV})
  endforeach()
endif()
