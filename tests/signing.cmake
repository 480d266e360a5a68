# Signing the file to ship: the settings' checks at configuration, the signing
# script the build runs (with a throw-away certificate made at test time), and
# a whole install under Wine from the signed file.
if(NOT CMAKE_CROSSCOMPILING)
  set(_work ${CMAKE_CURRENT_BINARY_DIR}/signing)

  add_test(NAME signing.settings
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/signing/settings_check.sh ${CMAKE_SOURCE_DIR} ${_work}/settings)
  set_tests_properties(signing.settings PROPERTIES TIMEOUT 600 LABELS signing)

  add_test(NAME signing.sign_verify
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/signing/sign_check.sh
      ${CMAKE_SOURCE_DIR}/scripts/sign-installer.sh ${DIZU_INSTALLER_EXE} ${_work}/sign)
  set_tests_properties(signing.sign_verify PROPERTIES FIXTURES_SETUP dizu_signed
    TIMEOUT 120 LABELS signing)

  # What README "Shipping a release" says about the file, measured again.
  add_test(NAME signing.release_facts
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/signing/facts_check.sh ${CMAKE_SOURCE_DIR}/scripts/release-facts.sh
      ${DIZU_INSTALLER_EXE} ${_work}/sign/Installer.exe)
  set_tests_properties(signing.release_facts PROPERTIES FIXTURES_REQUIRED dizu_signed
    TIMEOUT 60 LABELS signing)

  # The end-to-end first install and uninstall, started from the signed file:
  # the signature appended to the file must not upset its start-up checks.
  string(REPLACE ";" "," _relay "${DIZU_SCENARIOS_RELAY}")
  set(_env "")
  foreach(_e IN LISTS DIZU_SCENARIOS_ENV)
    list(APPEND _env --env ${_e})
  endforeach()
  add_test(NAME signing.install_signed
    COMMAND ${DIZU_WINE_RUN} --template ${DIZU_WINE_TEMPLATE} --name signing.install_signed
      --timeout 240 --installer ${_work}/sign/Installer.exe --drive-d fixed
      --relay "${_relay}" ${_env}
      --check ${CMAKE_CURRENT_SOURCE_DIR}/e2e/install_check.sh link --
      -- ${DIZU_SCENARIOS_EXE} --gtest_filter=InstallScenario.FirstInstallThenUninstall)
  set_tests_properties(signing.install_signed PROPERTIES FIXTURES_REQUIRED "dizu_wine;dizu_signed"
    TIMEOUT 300 LABELS "wine;signing")
endif()
