// The run-length picture format, shared by the encoder (buildtools) and the
// decoder (the window kit).
//
// RlePicture = 16-byte header, then the run stream:
//
//   offset  size  contents
//   0       4     "RLD" 0            magic (not read by the installer)
//   4       2     0
//   6       2     width, little-endian
//   8       2     height, little-endian
//   10      1     32                 bits of a decoded pixel
//   11      1     24                 bits of a stored pixel
//   12      4     0
//   16      ...   start flag, then alternating literal / repeat runs, then 00 00
#pragma once
#include <stddef.h>
#include <stdint.h>

enum { RleHeaderSize = 16 };

// Why DecodeRlePicture stopped.
enum RleStop {
  RleStopEndMarker = 0,   // the stream's end marker: the normal end
  RleStopBufferFull = 1,  // the stream describes more pixels than the buffer holds
  RleStopStreamEnd = 2    // the stream ended (inside a count, a pixel, or before its end marker)
};

// Short runs are written in whole blocks, so whatever the stop, up to this
// many words right after the stored ones may have been overwritten with values
// built from stream bytes (a buffer of exactly the picture's size has no such
// words); words further on are left as they were.
enum { RleSpillWords = 32 };

// Expands the run stream at `stream` (the start flag, RleHeaderSize bytes past
// the header) into `pixels`. Never reads past stream + stream_nbytes nor writes
// past pixels + pixels_nwords. Returns the number of bytes stored (4 per pixel);
// *stop (may be null) tells why it stopped:
//   RleStopEndMarker   the end marker was met where a count would begin.
//   RleStopBufferFull  a run went on past the buffer's last word: the buffer
//                      is filled to its end with the run's first pixels.
//   RleStopStreamEnd   the bytes ran out first: an empty stream, a stream
//                      cut inside a count or a stored pixel, or one without
//                      its end marker. The complete pixels of a cut literal
//                      run are stored; a repeat run whose pixel is cut stores
//                      nothing. When a literal run is cut by both limits, the
//                      one its pixels meet first names the stop; the buffer
//                      when they meet both at once.
// Past the stored words, see RleSpillWords. pixels_nwords is taken as at most
// 0x3FFFFFFF, so that the byte count always fits the result.
uint32_t DecodeRlePicture(const uint8_t *stream, size_t stream_nbytes,
                          uint32_t *pixels, size_t pixels_nwords, RleStop *stop);

// Header fields the installer reads.
inline uint32_t RlePictureWidth(const uint8_t *header) { return header[7] * 256u + header[6]; }
inline uint32_t RlePictureHeight(const uint8_t *header) { return header[9] * 256u + header[8]; }
