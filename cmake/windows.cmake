# Windows pass: Installer.exe, its Win32 tests and the end-to-end driver.
if(NOT DIZU_GEN_DIR)
  message(FATAL_ERROR "the Windows pass is started by the host build (DIZU_GEN_DIR unset)")
endif()
# Debian ships libz.a beside the import library: link zlib into the exe, never zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

# Byte-identical output from identical input: no time stamps, no build paths.
set(DIZU_WIN_FLAGS -Wall -Wextra -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${DIZU_GEN_DIR}=gen)
set(DIZU_WIN_LINK -static -Wl,--no-insert-timestamp)

# Product code: small and self-contained, no C++ runtime machinery. No
# -fdata-sections: with it this compiler stores zero-filled variables as
# initialised data, which costs their full size in the file.
function(dizu_windows_code target)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${DIZU_GEN_DIR})
  target_compile_options(${target} PRIVATE ${DIZU_WIN_FLAGS} -Os -fno-exceptions -fno-rtti
    -fno-asynchronous-unwind-tables -ffunction-sections)
  target_link_options(${target} PRIVATE ${DIZU_WIN_LINK})
endfunction()

function(dizu_pure_library name)
  add_library(${name} STATIC ${ARGN})
  dizu_windows_code(${name})
endfunction()

# Cross-built GoogleTest from Debian's sources.
if(DIZU_TESTS AND NOT TARGET gtest)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

function(dizu_win_test name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${DIZU_GEN_DIR})
  target_compile_options(${name} PRIVATE ${DIZU_WIN_FLAGS} -O1)
  target_link_libraries(${name} PRIVATE gtest)
  target_link_options(${name} PRIVATE ${DIZU_WIN_LINK})
endfunction()
