# Host pass: tools and native tests, built with the machine's compiler.
set(DIZU_GEN_DIR ${CMAKE_BINARY_DIR})
find_package(GTest REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)

set(DIZU_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

function(dizu_sanitize target)
  target_compile_options(${target} PRIVATE ${DIZU_SANITIZE_FLAGS} -g)
  target_link_options(${target} PRIVATE ${DIZU_SANITIZE_FLAGS})
endfunction()

# A platform-free library is built twice on the host: plain for the build
# tools and benchmarks, sanitized (NAME_san) for the native tests.
function(dizu_pure_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${DIZU_GEN_DIR})
  target_compile_options(${name} PRIVATE -O2 -Wall -Wextra)
  add_library(${name}_san STATIC ${ARGN})
  target_include_directories(${name}_san PUBLIC ${CMAKE_SOURCE_DIR} ${DIZU_GEN_DIR})
  target_compile_options(${name}_san PRIVATE -Wall -Wextra)
  dizu_sanitize(${name}_san)
  target_link_options(${name}_san INTERFACE ${DIZU_SANITIZE_FLAGS})
endfunction()

function(dizu_native_test name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${DIZU_GEN_DIR})
  target_link_libraries(${name} PRIVATE GTest::gtest_main)
  dizu_sanitize(${name})
  add_test(NAME native.${name} COMMAND ${name})
endfunction()

# ---- build-time settings, checked and turned into one generated header ----
function(dizu_c_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# The longest template whose every path fits: Windows makes no folder whose
# path is longer than 248 characters, a backup folder adds
# "-backup-YYYYMMDD-HHMMSS-NNNN" (28) to the program folder's path, and a kept
# file's path ("\" and an 8.3 name, 13 more) must fit the installer's 255.
string(LENGTH "${DIZU_FOLDER_TEMPLATE}" _len)
if(_len EQUAL 0 OR _len GREATER 214)
  message(FATAL_ERROR "DIZU_FOLDER_TEMPLATE must be 1 to 214 characters (its backup folders' files must fit in 255), got ${_len}")
endif()
if(NOT DIZU_FOLDER_TEMPLATE MATCHES "^[ -~]+$")
  message(FATAL_ERROR "DIZU_FOLDER_TEMPLATE must be printable ASCII: '${DIZU_FOLDER_TEMPLATE}'")
endif()
if(DIZU_FOLDER_TEMPLATE MATCHES "[\\\\/]$")
  message(FATAL_ERROR "DIZU_FOLDER_TEMPLATE must not end in a path separator: '${DIZU_FOLDER_TEMPLATE}'")
endif()
foreach(_pw DIZU_SUPERVISOR_PASSWORD DIZU_CASHIER_PASSWORD)
  if(NOT ${_pw} MATCHES "^[0-9A-Za-z]+$" OR ${_pw} MATCHES "^.................")
    message(FATAL_ERROR "${_pw} must be 1 to 16 ASCII letters or digits: '${${_pw}}'")
  endif()
endforeach()
dizu_c_string(DIZU_FOLDER_TEMPLATE_C "${DIZU_FOLDER_TEMPLATE}")
configure_file(${CMAKE_SOURCE_DIR}/installer/build_config.h.in
               ${DIZU_GEN_DIR}/installer/build_config.h @ONLY)
