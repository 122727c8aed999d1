// png_write.cpp - PNG files written with zlib, the bands of rows deflated
// on several threads.

#include "png_write.h"

#include "support/threadrun.h"

#include <tamrin/outputfile.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace tamrin {

namespace {

// Rows per band at least, and bands at most.
constexpr int MIN_BAND_ROWS = 32;
constexpr int MAX_BANDS = 16;
// Bytes of compressed data per IDAT chunk at most.
constexpr std::size_t IDAT_SIZE = 1 << 20;

// One band of rows, deflated: its compressed bytes (raw deflate, ending on
// a byte boundary, the last band with the final block), the checksum and
// the length of its uncompressed bytes.
struct Band {
    std::vector<unsigned char> bytes;
    uLong adler = 1;
    uLong length = 0;
    bool ok = false;
};

// Deflates rows [first, last) of the image as PNG scanlines (filter type
// 0, then the row's red, green and blue bytes) into band.
void DeflateBand(const unsigned char *data, int width, int stride, int first, int last, bool final,
                 bool alpha, Band &band) {
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    const std::size_t channels = alpha ? 4 : 3;
    std::vector<unsigned char> row(1 + channels * static_cast<std::size_t>(width));
    unsigned char out[1 << 16];
    bool ok = true;
    for (int y = first; y < last && ok; ++y) {
        // Cairo keeps a pixel as a 32-bit word 0x00RRGGBB in native order.
        const auto *pixels = reinterpret_cast<const uint32_t *>(data + std::size_t(y) * stride);
        row[0] = 0;
        if (alpha) {
            // Premultiplied 0xAARRGGBB to straight red, green, blue, alpha.
            for (int x = 0; x < width; ++x) {
                const uint32_t p = pixels[x];
                const uint32_t a = p >> 24;
                unsigned char *o = &row[1 + 4 * static_cast<std::size_t>(x)];
                const auto straight = [a](uint32_t c) {
                    return static_cast<unsigned char>(a == 0 ? 0 : (c * 255 + a / 2) / a);
                };
                o[0] = straight((p >> 16) & 0xFF);
                o[1] = straight((p >> 8) & 0xFF);
                o[2] = straight(p & 0xFF);
                o[3] = static_cast<unsigned char>(a);
            }
        }
        for (int x = 0; x < width && !alpha; ++x) {
            const uint32_t p = pixels[x];
            row[1 + 3 * x] = static_cast<unsigned char>(p >> 16);
            row[2 + 3 * x] = static_cast<unsigned char>(p >> 8);
            row[3 + 3 * x] = static_cast<unsigned char>(p);
        }
        band.adler = adler32(band.adler, row.data(), static_cast<uInt>(row.size()));
        band.length += row.size();
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 < last ? Z_NO_FLUSH : (final ? Z_FINISH : Z_SYNC_FLUSH);
        // The flush (or the finish) is complete once deflate leaves room
        // in the output.
        do {
            z.next_out = out;
            z.avail_out = sizeof out;
            if (deflate(&z, flush) == Z_STREAM_ERROR) ok = false;
            band.bytes.insert(band.bytes.end(), out, out + (sizeof out - z.avail_out));
        } while (ok && z.avail_out == 0);
    }
    deflateEnd(&z);
    band.ok = ok;
}

void PutBig32(std::vector<unsigned char> &v, uint32_t n) {
    const unsigned char b[4] = {static_cast<unsigned char>(n >> 24),
                                static_cast<unsigned char>(n >> 16),
                                static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    v.insert(v.end(), b, b + 4);
}

// Writes one chunk: length, type, data and the CRC of type and data.
bool PutChunk(std::FILE *out, const char type[4], const unsigned char *data, std::size_t size) {
    std::vector<unsigned char> head;
    PutBig32(head, static_cast<uint32_t>(size));
    head.insert(head.end(), type, type + 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(type), 4);
    // (crc32 of a null buffer would start the check value again.)
    if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
    std::vector<unsigned char> tail;
    PutBig32(tail, static_cast<uint32_t>(crc));
    return std::fwrite(head.data(), 1, head.size(), out) == head.size() &&
           (size == 0 || std::fwrite(data, 1, size, out) == size) &&
           std::fwrite(tail.data(), 1, tail.size(), out) == tail.size();
}

}  // namespace

int PictureBands(int height) {
    return std::max(1, std::min(MAX_BANDS, height / MIN_BAND_ROWS));
}

void BandRows(int height, int bands, int b, int &first, int &last) {
    first = static_cast<int>(static_cast<long long>(height) * b / bands);
    last = static_cast<int>(static_cast<long long>(height) * (b + 1) / bands);
}

void RunOnBands(int height, int threads, const std::function<void(int, int, int)> &band) {
    const int bands = PictureBands(height);
    std::atomic<int> next{0};
    RunOnThreads(std::max(1, std::min(threads, bands)), [&](int) {
        for (int b; (b = next.fetch_add(1, std::memory_order_relaxed)) < bands;) {
            int first, last;
            BandRows(height, bands, b, first, last);
            band(b, first, last);
        }
    });
}

std::string WritePng(const unsigned char *data, int width, int height, int stride, int threads,
                     std::FILE *out, bool alpha) {
    const int bands = PictureBands(height);
    std::vector<Band> band(static_cast<std::size_t>(bands));
    RunOnBands(height, threads, [=, &band](int b, int first, int last) {
        DeflateBand(data, width, stride, first, last, b + 1 == bands, alpha, band[b]);
    });

    // The zlib stream: header (deflate, 32K window, fastest), the bands,
    // the Adler-32 of all the scanlines.
    std::vector<unsigned char> stream = {0x78, 0x01};
    uLong adler = 1;
    for (const Band &b : band) {
        if (!b.ok) return "compression failed";
        stream.insert(stream.end(), b.bytes.begin(), b.bytes.end());
        adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.length));
    }
    PutBig32(stream, static_cast<uint32_t>(adler));

    static const unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    PutBig32(header, static_cast<uint32_t>(width));
    PutBig32(header, static_cast<uint32_t>(height));
    // 8 bits a sample, colour type 2 (RGB) or 6 (RGBA), deflate, adaptive
    // filtering (every row filter 0), no interlace.
    const unsigned char rest[5] = {8, static_cast<unsigned char>(alpha ? 6 : 2), 0, 0, 0};
    header.insert(header.end(), rest, rest + 5);
    bool ok = std::fwrite(SIGNATURE, 1, 8, out) == 8 &&
              PutChunk(out, "IHDR", header.data(), header.size());
    for (std::size_t at = 0; ok && at < stream.size(); at += IDAT_SIZE) {
        ok = PutChunk(out, "IDAT", stream.data() + at, std::min(IDAT_SIZE, stream.size() - at));
    }
    ok = ok && PutChunk(out, "IEND", nullptr, 0);
    return ok ? std::string() : SystemErrorText(errno);
}

}  // namespace tamrin
