// png_write.h - PNG files of a Cairo RGB24 image, compressed on several
// threads.  Internal to the picture renderer; not installed.
//
// The rows are cut into one band a thread; each band is deflated on its
// own (zlib's fastest level, which on pictures that are mostly background
// is as fast as run-length matching and makes files a third of the size)
// and ends on a byte boundary, so the bands join into one zlib stream
// whose checksum is combined from the bands' checksums.  The file is an
// ordinary 8-bit RGB PNG, or RGBA for an image with transparent parts.

#ifndef TAMRIN_RENDER_PNG_WRITE_H
#define TAMRIN_RENDER_PNG_WRITE_H

#include <cstdio>
#include <string>

namespace tamrin {

// Writes the width x height image at data (Cairo's RGB24 rows, stride bytes
// apart) to out as a PNG, compressed on up to threads threads.  The empty
// text, or what went wrong.  With alpha the image is Cairo's ARGB32
// (premultiplied) and the file an 8-bit RGBA PNG of the same pixels.
std::string WritePng(const unsigned char *data, int width, int height, int stride, int threads,
                     std::FILE *out, bool alpha = false);

}  // namespace tamrin

#endif  // TAMRIN_RENDER_PNG_WRITE_H
