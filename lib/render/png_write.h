// png_write.h - PNG files of a Cairo RGB24 image, compressed on several
// threads.  Internal to the picture renderer; not installed.
//
// The rows are cut into bands (PictureBands: a count that depends on the
// height alone, so that the file's bytes are the same on any number of
// CPUs), which the threads take one after another; each band is deflated
// on its own (zlib's fastest level, which on pictures that are mostly background
// is as fast as run-length matching and makes files a third of the size)
// and ends on a byte boundary, so the bands join into one zlib stream
// whose checksum is combined from the bands' checksums.  The file is an
// ordinary 8-bit RGB PNG, or RGBA for an image with transparent parts.

#ifndef TAMRIN_RENDER_PNG_WRITE_H
#define TAMRIN_RENDER_PNG_WRITE_H

#include <cstdio>
#include <functional>
#include <string>

namespace tamrin {

// The bands a picture of height rows is drawn and compressed in: at most
// 16, of at least 32 rows each (fewer rows are not worth a thread), the
// same for any number of threads.  Band b holds the rows from
// height * b / bands up to height * (b + 1) / bands.
int PictureBands(int height);

// The rows first to last - 1 of band b of the bands of a picture of
// height rows.
void BandRows(int height, int bands, int b, int &first, int &last);

// Calls band(b, first, last) for every band b of a picture of height rows
// (rows first to last - 1), on up to threads threads, each taking the next
// band not yet taken; returns when all are done.
void RunOnBands(int height, int threads, const std::function<void(int, int, int)> &band);

// Writes the width x height image at data (Cairo's RGB24 rows, stride bytes
// apart) to out as a PNG, compressed on up to threads threads.  The empty
// text, or what went wrong.  With alpha the image is Cairo's ARGB32
// (premultiplied) and the file an 8-bit RGBA PNG of the same pixels.
std::string WritePng(const unsigned char *data, int width, int height, int stride, int threads,
                     std::FILE *out, bool alpha = false);

}  // namespace tamrin

#endif  // TAMRIN_RENDER_PNG_WRITE_H
