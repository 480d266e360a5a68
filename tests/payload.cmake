# The payload: the generated table and block as the installer sees them
# (natively and under Wine), checked against their inputs; the build tools.
set(_payload_out ${DIZU_GEN_DIR}/installer/payload)
set_source_files_properties(${_payload_out}/payload_table.cpp PROPERTIES GENERATED ON)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/payload_test_embed.S
  "#define EMBED_FILE \"${_payload_out}/payload.bin\"\n#define EMBED_SYMBOL PayloadData\n#include \"${CMAKE_SOURCE_DIR}/cmake/embed.S\"\n")
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/payload_test_embed.S PROPERTIES
  OBJECT_DEPENDS ${_payload_out}/payload.bin)
set(_payload_manifest_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/native/payload_manifest_test.cpp
  ${CMAKE_SOURCE_DIR}/installer/manifest.cpp
  ${_payload_out}/payload_table.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/payload_test_embed.S)

if(CMAKE_CROSSCOMPILING)
  dizu_win_test(payload_win_test ${_payload_manifest_sources})
  target_link_libraries(payload_win_test PRIVATE installer_pure gtest_main ZLIB::ZLIB)
else()
  get_property(_payload_source_dir GLOBAL PROPERTY DIZU_PAYLOAD_SOURCE_DIR)
  if(DIZU_PAYLOAD_DIR)
    set(_payload_is_sample 0)
  else()
    set(_payload_is_sample 1)
  endif()
  dizu_native_test(payload_manifest_test ${_payload_manifest_sources}
    ${CMAKE_CURRENT_SOURCE_DIR}/native/payload_source_test.cpp)
  target_link_libraries(payload_manifest_test PRIVATE installer_pure_san payload_list_san ZLIB::ZLIB)
  target_compile_definitions(payload_manifest_test PRIVATE
    DIZU_PAYLOAD_LIST="${DIZU_PAYLOAD_LIST}"
    DIZU_PAYLOAD_SOURCE_DIR="${_payload_source_dir}"
    DIZU_SAMPLE_PAYLOAD=${_payload_is_sample})
  add_dependencies(payload_manifest_test dizu_payload)

  dizu_native_test(payload_tools_test ${CMAKE_CURRENT_SOURCE_DIR}/native/payload_tools_test.cpp)
  target_link_libraries(payload_tools_test PRIVATE ZLIB::ZLIB)
  target_compile_definitions(payload_tools_test PRIVATE
    DIZU_PACK_PAYLOAD="$<TARGET_FILE:pack_payload>"
    DIZU_MAKE_SAMPLE_APP="$<TARGET_FILE:make_sample_app>"
    DIZU_PAYLOAD_LIST="${DIZU_PAYLOAD_LIST}")
  add_dependencies(payload_tools_test pack_payload make_sample_app)

  dizu_native_test(payload_stream_test ${CMAKE_CURRENT_SOURCE_DIR}/native/payload_stream_test.cpp)
  target_link_libraries(payload_stream_test PRIVATE payload_stream)

  dizu_wine_test(wine.payload.manifest COMMAND ${CMAKE_BINARY_DIR}/win/tests/payload_win_test.exe)
endif()
