# The background picture: drawn (or taken from DIZU_PICTURE), then encoded
# into the run-length stream that the Windows pass embeds.
add_library(rle_encoder STATIC ${CMAKE_CURRENT_SOURCE_DIR}/rle_encoder.cpp)
target_include_directories(rle_encoder PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(rle_encoder PRIVATE -O2 -Wall -Wextra)
target_link_libraries(rle_encoder PUBLIC kit_pure PNG::PNG)

add_executable(rle_encode ${CMAKE_CURRENT_SOURCE_DIR}/rle_encode.cpp)
target_compile_options(rle_encode PRIVATE -O2 -Wall -Wextra)
target_link_libraries(rle_encode PRIVATE rle_encoder)

add_executable(draw_background ${CMAKE_CURRENT_SOURCE_DIR}/draw_background.cpp)
target_compile_options(draw_background PRIVATE -O2 -Wall -Wextra)
target_link_libraries(draw_background PRIVATE rle_encoder m)

if(DIZU_PICTURE)
  if(NOT EXISTS "${DIZU_PICTURE}")
    message(FATAL_ERROR "DIZU_PICTURE names no file: '${DIZU_PICTURE}'")
  endif()
  set(DIZU_PICTURE_PNG ${DIZU_PICTURE})
else()
  set(DIZU_PICTURE_PNG ${DIZU_GEN_DIR}/resources/background.png)
  add_custom_command(
    OUTPUT ${DIZU_PICTURE_PNG}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DIZU_GEN_DIR}/resources
    COMMAND draw_background ${DIZU_PICTURE_PNG}
    DEPENDS draw_background
    COMMENT "Drawing the background picture")
endif()

add_custom_command(
  OUTPUT ${DIZU_GEN_DIR}/resources/picture.rle
  COMMAND ${CMAKE_COMMAND} -E make_directory ${DIZU_GEN_DIR}/resources
  COMMAND rle_encode --size 524x506 ${DIZU_PICTURE_PNG} ${DIZU_GEN_DIR}/resources/picture.rle
  DEPENDS rle_encode ${DIZU_PICTURE_PNG}
  COMMENT "Encoding the background picture")
add_custom_target(dizu_picture DEPENDS ${DIZU_GEN_DIR}/resources/picture.rle)
