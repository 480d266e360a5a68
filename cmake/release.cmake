# The file to ship (host pass): Installer.exe as the Windows pass links and
# seals it, or, with DIZU_SIGN_PKCS12 set, a signed copy of that sealed file in
# release/ (signing after sealing keeps the seal valid). The Windows pass's file
# is never touched, so it stays byte-identical from build to build.
#
# Included right after the settings, so that bad signing settings stop the
# configuration before anything else is done; dizu_add_release_step() comes
# after the Windows pass.

set(DIZU_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)
set(DIZU_UNSIGNED_EXE ${CMAKE_BINARY_DIR}/win/installer/Installer.exe)

function(dizu_sign_setting_error text)
  # No signed file from earlier settings outlives a failed configuration.
  file(REMOVE ${DIZU_RELEASE_DIR}/Installer.exe)
  message(FATAL_ERROR "Signing settings: ${text}")
endfunction()

# A readable regular file; `what` names the setting in the error.
function(dizu_check_sign_file what path)
  if(NOT EXISTS "${path}")
    dizu_sign_setting_error("${what} names ${path}, which does not exist")
  endif()
  if(IS_DIRECTORY "${path}")
    dizu_sign_setting_error("${what} names ${path}, which is a folder, not a file")
  endif()
  execute_process(COMMAND test -r "${path}" RESULT_VARIABLE _unreadable)
  if(_unreadable)
    dizu_sign_setting_error("${what} names ${path}, which cannot be read")
  endif()
endfunction()

# osslsigncode takes the whole password file minus its line end as the
# password; openssl's checks below read only its first line. Allowing exactly
# one line keeps the two readings equal.
function(dizu_check_password_file path)
  file(READ "${path}" _hex HEX)
  string(REGEX REPLACE "(0d)?0a$" "" _hex "${_hex}")
  if(_hex STREQUAL "")
    dizu_sign_setting_error("DIZU_SIGN_PASSWORD_FILE ${path} is empty; osslsigncode cannot use an empty password")
  endif()
  string(REGEX MATCHALL ".." _bytes "${_hex}")
  list(FIND _bytes "0a" _lf)
  list(FIND _bytes "0d" _cr)
  if(NOT _lf EQUAL -1 OR NOT _cr EQUAL -1)
    dizu_sign_setting_error("DIZU_SIGN_PASSWORD_FILE ${path} holds more than one line; it must hold only the password")
  endif()
endfunction()

# Opens the certificate file with the password the way the signing will, and
# looks for a private key and a certificate that has not expired. The password
# goes to openssl through a pipe, never on a command line.
function(dizu_check_pkcs12 p12 password_file)
  find_program(DIZU_OPENSSL openssl)
  find_program(DIZU_OSSLSIGNCODE osslsigncode)
  if(NOT DIZU_OPENSSL OR NOT DIZU_OSSLSIGNCODE)
    dizu_sign_setting_error("signing needs openssl and osslsigncode (scripts/ensure-packages.sh installs them)")
  endif()
  # -legacy: certificate files exported by Windows tools use RC2 and 3DES.
  execute_process(
    COMMAND tr -d "\\r" INPUT_FILE "${password_file}"
    COMMAND ${DIZU_OPENSSL} pkcs12 -legacy -in "${p12}" -passin stdin -info -nokeys -clcerts
    COMMAND ${DIZU_OPENSSL} x509 -noout -checkend 0
    RESULTS_VARIABLE _results OUTPUT_VARIABLE _expiry ERROR_VARIABLE _info)
  list(GET _results 1 _open)
  list(GET _results 2 _valid)
  if(NOT _open EQUAL 0)
    dizu_sign_setting_error("DIZU_SIGN_PKCS12 ${p12} cannot be opened with the password in ${password_file} (wrong password, or not a PKCS#12 file)")
  endif()
  if(NOT _info MATCHES "Keybag|Key bag")
    dizu_sign_setting_error("DIZU_SIGN_PKCS12 ${p12} holds no private key")
  endif()
  if(_expiry MATCHES "will expire")
    dizu_sign_setting_error("DIZU_SIGN_PKCS12 ${p12}: the certificate has expired; Windows rejects what it signs")
  elseif(NOT _valid EQUAL 0)
    dizu_sign_setting_error("DIZU_SIGN_PKCS12 ${p12} holds no certificate for its private key")
  endif()
endfunction()

function(dizu_check_sign_settings)
  if(NOT DIZU_SIGN_PKCS12)
    foreach(_other DIZU_SIGN_PASSWORD_FILE DIZU_SIGN_TIMESTAMP_URL)
      if(NOT "${${_other}}" STREQUAL "")
        dizu_sign_setting_error("${_other} is set but DIZU_SIGN_PKCS12 is empty, so nothing would be signed; set DIZU_SIGN_PKCS12 or clear ${_other}")
      endif()
    endforeach()
    return()
  endif()
  dizu_check_sign_file(DIZU_SIGN_PKCS12 "${DIZU_SIGN_PKCS12}")
  if(NOT DIZU_SIGN_PASSWORD_FILE)
    dizu_sign_setting_error("DIZU_SIGN_PKCS12 is set but DIZU_SIGN_PASSWORD_FILE is empty; name the file that holds its password")
  endif()
  dizu_check_sign_file(DIZU_SIGN_PASSWORD_FILE "${DIZU_SIGN_PASSWORD_FILE}")
  dizu_check_password_file("${DIZU_SIGN_PASSWORD_FILE}")
  if(NOT "${DIZU_SIGN_TIMESTAMP_URL}" STREQUAL "")
    if(NOT DIZU_SIGN_TIMESTAMP_URL MATCHES "^https?://[^ \t]+$")
      dizu_sign_setting_error("DIZU_SIGN_TIMESTAMP_URL '${DIZU_SIGN_TIMESTAMP_URL}' is not an http:// or https:// address")
    endif()
    # The address is one argument of the signing command: a ';' would split it.
    if(DIZU_SIGN_TIMESTAMP_URL MATCHES ";")
      dizu_sign_setting_error("DIZU_SIGN_TIMESTAMP_URL '${DIZU_SIGN_TIMESTAMP_URL}' holds a ';', which no time-stamp address needs and which would split the signing command's arguments")
    endif()
    # A user name or password would stand on the signing command line, seen by anyone listing processes.
    if(DIZU_SIGN_TIMESTAMP_URL MATCHES "^https?://[^/?#]*@")
      dizu_sign_setting_error("DIZU_SIGN_TIMESTAMP_URL holds a user name or password before the host; they would stand on the signing command line, so give an address without them")
    endif()
  endif()
  dizu_check_pkcs12("${DIZU_SIGN_PKCS12}" "${DIZU_SIGN_PASSWORD_FILE}")
  # A new certificate or password in the same files is checked again.
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${DIZU_SIGN_PKCS12}" "${DIZU_SIGN_PASSWORD_FILE}")
endfunction()

# Signs when the settings ask for it, then prints the shipped file's SHA-256
# as the build's last words.
function(dizu_add_release_step)
  set(_shipped ${DIZU_UNSIGNED_EXE})
  set(_kind "unsigned")
  if(DIZU_SIGN_PKCS12)
    set(_shipped ${DIZU_RELEASE_DIR}/Installer.exe)
    set(_kind "signed")
    set(_sign_script ${CMAKE_SOURCE_DIR}/scripts/sign-installer.sh)
    # Changing a setting signs again (the files themselves are dependencies).
    file(CONFIGURE OUTPUT ${DIZU_RELEASE_DIR}/sign-settings.txt CONTENT
      "${DIZU_SIGN_PKCS12}\n${DIZU_SIGN_PASSWORD_FILE}\n${DIZU_SIGN_TIMESTAMP_URL}\n")
    add_custom_command(OUTPUT ${_shipped}
      COMMAND ${_sign_script} ${DIZU_UNSIGNED_EXE} ${_shipped}
              ${DIZU_SIGN_PKCS12} ${DIZU_SIGN_PASSWORD_FILE} ${DIZU_SIGN_TIMESTAMP_URL}
      DEPENDS ${DIZU_UNSIGNED_EXE} ${DIZU_SIGN_PKCS12} ${DIZU_SIGN_PASSWORD_FILE}
              ${DIZU_RELEASE_DIR}/sign-settings.txt ${_sign_script} win
      COMMENT "Signing Installer.exe"
      VERBATIM)
  else()
    # A signed file left from an earlier configuration would no longer match.
    file(REMOVE ${DIZU_RELEASE_DIR}/Installer.exe ${DIZU_RELEASE_DIR}/sign-settings.txt)
  endif()
  add_custom_target(release ALL
    COMMAND ${CMAKE_COMMAND} -E echo "Installer.exe to ship (${_kind}), SHA-256 and path:"
    COMMAND ${CMAKE_COMMAND} -E sha256sum ${_shipped}
    DEPENDS ${_shipped}
    VERBATIM)
  add_dependencies(release win)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL dizu_print_release_last)
endfunction()

function(dizu_collect_all_targets dir out)
  get_property(_found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    get_property(_excluded DIRECTORY ${_sub} PROPERTY EXCLUDE_FROM_ALL)
    if(NOT _excluded)
      dizu_collect_all_targets(${_sub} _more)
      list(APPEND _found ${_more})
    endif()
  endforeach()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()

# Run once every directory is read: the hash comes after everything else that
# a plain build makes, so it is the last thing the build prints.
function(dizu_print_release_last)
  dizu_collect_all_targets(${CMAKE_SOURCE_DIR} _targets)
  foreach(_t IN LISTS _targets)
    get_target_property(_excluded ${_t} EXCLUDE_FROM_ALL)
    if(NOT _t STREQUAL "release" AND NOT _excluded)
      add_dependencies(release ${_t})
    endif()
  endforeach()
endfunction()
