# The run-length picture: decoder, encoder, encoding tool and the embedded
# picture; the benchmark (not a test) is built here too.
set(_native ${CMAKE_CURRENT_SOURCE_DIR}/native)

if(NOT CMAKE_CROSSCOMPILING)
  # The picture stream as the installer embeds it, for the native tests and
  # the benchmark.
  set(_embed ${CMAKE_CURRENT_BINARY_DIR}/picture_embed_host.S)
  file(WRITE ${_embed}
    "#define EMBED_FILE \"${DIZU_GEN_DIR}/resources/picture.rle\"\n#define EMBED_SYMBOL RlePicture\n#include \"${CMAKE_SOURCE_DIR}/cmake/embed.S\"\n")
  set_source_files_properties(${_embed} PROPERTIES OBJECT_DEPENDS ${DIZU_GEN_DIR}/resources/picture.rle)
  add_library(picture_data_host OBJECT ${_embed})
  add_dependencies(picture_data_host dizu_picture)

  dizu_native_test(rle_decoder_test ${_native}/rle_decoder_test.cpp)
  target_link_libraries(rle_decoder_test PRIVATE kit_pure_san)

  dizu_native_test(rle_picture_embedded_test ${_native}/rle_picture_embedded_test.cpp
    $<TARGET_OBJECTS:picture_data_host>)
  target_link_libraries(rle_picture_embedded_test PRIVATE kit_pure_san)

  dizu_native_test(rle_encoder_test ${_native}/rle_encoder_test.cpp
    ${CMAKE_SOURCE_DIR}/buildtools/rle_encoder.cpp $<TARGET_OBJECTS:picture_data_host>)
  target_link_libraries(rle_encoder_test PRIVATE kit_pure_san PNG::PNG)

  dizu_native_test(rle_encode_tool_test ${_native}/rle_encode_tool_test.cpp)
  target_link_libraries(rle_encode_tool_test PRIVATE kit_pure_san PNG::PNG)
  target_compile_definitions(rle_encode_tool_test PRIVATE RLE_ENCODE_PATH="$<TARGET_FILE:rle_encode>")
  add_dependencies(rle_encode_tool_test rle_encode)

  # The decoder table and the embedded picture, cross-built, under Wine.
  dizu_wine_test(picture.win COMMAND ${DIZU_WIN_BIN}/tests/picture_win_test.exe)

  # Decoding speed against memset and memcpy: build the target rle_bench and
  # run it by hand. Optimised and unsanitized, like the shipped decoder.
  find_package(benchmark QUIET)
  if(benchmark_FOUND)
    add_executable(rle_bench EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/bench/rle_bench.cpp
      $<TARGET_OBJECTS:picture_data_host>)
    target_compile_options(rle_bench PRIVATE -O2 -Wall -Wextra)
    target_link_libraries(rle_bench PRIVATE kit_pure benchmark::benchmark)
  endif()
else()
  dizu_win_test(picture_win_test ${_native}/rle_decoder_test.cpp
    ${_native}/rle_picture_embedded_test.cpp $<TARGET_OBJECTS:picture_data>)
  target_link_libraries(picture_win_test PRIVATE kit_pure gtest_main)
endif()
