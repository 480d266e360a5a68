# The payload: the application's 37 files packed into zlib streams and a table.
# DIZU_PAYLOAD_DIR names the real application's folder; left empty, the build
# generates the bundled sample application and packs that.
dizu_pure_library(payload_list ${CMAKE_CURRENT_LIST_DIR}/payload_list.cpp)

add_executable(make_sample_app ${CMAKE_CURRENT_LIST_DIR}/make_sample_app.cpp)
target_link_libraries(make_sample_app PRIVATE payload_list ZLIB::ZLIB)
target_compile_options(make_sample_app PRIVATE -O2 -Wall -Wextra)

# The packer's deflate comes from libdeflate; zlib inflates every stream again.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBDEFLATE IMPORTED_TARGET GLOBAL libdeflate)
if(NOT LIBDEFLATE_FOUND)
  message(FATAL_ERROR "libdeflate not found (Debian: libdeflate-dev; scripts/ensure-packages.sh installs it)")
endif()
add_library(payload_stream INTERFACE)
target_include_directories(payload_stream INTERFACE ${CMAKE_SOURCE_DIR})
target_link_libraries(payload_stream INTERFACE PkgConfig::LIBDEFLATE ZLIB::ZLIB)

add_executable(pack_payload ${CMAKE_CURRENT_LIST_DIR}/pack_payload.cpp)
target_include_directories(pack_payload PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(pack_payload PRIVATE payload_list payload_stream)
target_compile_options(pack_payload PRIVATE -O2 -Wall -Wextra)

if(NOT EXISTS "${DIZU_PAYLOAD_LIST}")
  message(FATAL_ERROR "DIZU_PAYLOAD_LIST: no such file: '${DIZU_PAYLOAD_LIST}'")
endif()
# Editing the list re-runs the configuration, which re-reads the names below.
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${DIZU_PAYLOAD_LIST}")
file(STRINGS "${DIZU_PAYLOAD_LIST}" _payload_lines)
set(_payload_names "")
foreach(_line IN LISTS _payload_lines)
  string(STRIP "${_line}" _line)
  if(NOT _line STREQUAL "" AND NOT _line MATCHES "^#")
    list(APPEND _payload_names "${_line}")
  endif()
endforeach()

if(DIZU_PAYLOAD_DIR)
  if(NOT IS_DIRECTORY "${DIZU_PAYLOAD_DIR}")
    message(FATAL_ERROR "DIZU_PAYLOAD_DIR: no such folder: '${DIZU_PAYLOAD_DIR}'")
  endif()
  set(DIZU_PAYLOAD_SOURCE_DIR "${DIZU_PAYLOAD_DIR}")
  # Files missing now are left to the packer, whose error names the entry;
  # its outputs are then absent, so the next build runs it again, and adding
  # the file to the folder re-runs the configuration, which then watches it.
  set(_payload_inputs "")
  foreach(_name IN LISTS _payload_names)
    if(EXISTS "${DIZU_PAYLOAD_DIR}/${_name}")
      list(APPEND _payload_inputs "${DIZU_PAYLOAD_DIR}/${_name}")
    else()
      set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${DIZU_PAYLOAD_DIR}")
    endif()
  endforeach()
else()
  set(DIZU_PAYLOAD_SOURCE_DIR "${CMAKE_BINARY_DIR}/sample-app")
  set(_payload_inputs "")
  foreach(_name IN LISTS _payload_names)
    list(APPEND _payload_inputs "${DIZU_PAYLOAD_SOURCE_DIR}/${_name}")
  endforeach()
  add_custom_command(
    OUTPUT ${_payload_inputs}
    COMMAND make_sample_app --list "${DIZU_PAYLOAD_LIST}" --out "${DIZU_PAYLOAD_SOURCE_DIR}"
    DEPENDS make_sample_app "${DIZU_PAYLOAD_LIST}"
    COMMENT "Generating the sample application"
    VERBATIM)
endif()

# The settings on the packer's command line, as a file whose change re-packs.
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/payload_settings.txt
  CONTENT "template=${DIZU_FOLDER_TEMPLATE}\nfolder=${DIZU_PAYLOAD_SOURCE_DIR}\nlist=${DIZU_PAYLOAD_LIST}\n")

set(DIZU_PAYLOAD_OUT_DIR ${DIZU_GEN_DIR}/installer/payload)
add_custom_command(
  OUTPUT ${DIZU_PAYLOAD_OUT_DIR}/payload.bin ${DIZU_PAYLOAD_OUT_DIR}/payload_table.cpp
  COMMAND pack_payload --list "${DIZU_PAYLOAD_LIST}" --dir "${DIZU_PAYLOAD_SOURCE_DIR}"
          --template "${DIZU_FOLDER_TEMPLATE}" --out "${DIZU_PAYLOAD_OUT_DIR}"
  DEPENDS pack_payload "${DIZU_PAYLOAD_LIST}" ${_payload_inputs} ${CMAKE_CURRENT_BINARY_DIR}/payload_settings.txt
  COMMENT "Packing the payload"
  VERBATIM)
add_custom_target(dizu_payload
  DEPENDS ${DIZU_PAYLOAD_OUT_DIR}/payload.bin ${DIZU_PAYLOAD_OUT_DIR}/payload_table.cpp)
# The tests compare the packed entries with the files they came from.
set_property(GLOBAL PROPERTY DIZU_PAYLOAD_SOURCE_DIR "${DIZU_PAYLOAD_SOURCE_DIR}")
