// Thumbrix: the raw-photo preview library of the FAT32 plug-in, loaded from
// "Thumbrix.dll" in the plug-in's own folder for one call at a time.
//
// Its one entry, SampleFunction(path, answer), looks at the file at `path`
// with the camera-raw decoder library (LibRaw) and answers with a thumbnail
// format code:
//   0     not a camera raw the library can open; also any file named like a
//         picture that this library or the thumbnail step writes (so it never
//         asks for a thumbnail of its own output), and a preview that cannot
//         be written
//   1111  the raw carries a JPEG preview, written beside it as the path up to
//         the last "." of its last component, ".thumb" and ".jpg"
//   4444  the raw carries an RGB bitmap preview, written the same way as ".ppm"
//   3333  the raw carries a grey bitmap preview, written as ".pgm"
//   5555  the raw carries no preview it can use: the caller's thumbnail step
//         is to decode the raw image itself
// For every non-zero answer the 260-byte answer area holds the raw image's
// width (bytes 0-3) and height (4-7) in the machine's byte order, the
// camera's make (8-82) and model (83-157), and the file name of the picture
// written (158-259, its last path component; empty for 5555). Each text ends
// with a zero byte inside its field, cut to fit when longer. For 0 the area
// is left as it was.
#include <omp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <libraw/libraw.h>

#include "Thumbnail.h"
#include "ThumbnailFiles.h"

namespace {

// The answer codes: the thumbnail step's codes of the picture kinds, and
// its own code (the portable arbitrary map) for "decode the raw image".
constexpr int kNone = KV_THUMB_NONE;
constexpr int kJpeg = KV_THUMB_JPG;
constexpr int kGreyMap = KV_THUMB_PGM;
constexpr int kPixmap = KV_THUMB_PPM;
constexpr int kDecodeRaw = KV_THUMB_PAM;

// The decoder's own messages on the error stream are not wanted here: no
// memory-error and no data-error callback.
constexpr unsigned kQuietDecoder = 1u | (1u << 1);

void PutText(unsigned char* answer, size_t at, size_t end, const char* text) {
    const size_t field = end - at;
    std::memset(answer + at, 0, field);
    if (text) std::memcpy(answer + at, text, strnlen(text, field - 1));
}

struct ImageDeleter {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

// Writes the raw's preview beside `path`; sets `picture` to the name
// written. Returns the answer code: a picture code, kDecodeRaw when there is
// no usable preview, kNone when it cannot be written.
int WritePreview(LibRaw& raw, const std::string& path, std::string& picture) {
    // A preview that does not lie whole inside the file (a truncated raw) is
    // not used: it would be written cut off.
    if (!raw.thumbOK() || raw.unpack_thumb() != LIBRAW_SUCCESS) return kDecodeRaw;
    int error = 0;
    std::unique_ptr<libraw_processed_image_t, ImageDeleter> image(raw.dcraw_make_mem_thumb(&error));
    if (!image || error != LIBRAW_SUCCESS) return kDecodeRaw;

    int code;
    int colors = 0;
    const size_t pixels = static_cast<size_t>(image->width) * image->height;
    if (image->type == LIBRAW_IMAGE_JPEG) {
        code = kJpeg;
        picture = kvthumb::ThumbnailName(path, ".jpg");
    } else if (image->type == LIBRAW_IMAGE_BITMAP && image->bits == 8 && pixels != 0) {
        // The sample count is what the bitmap holds: a grey preview has one
        // byte per pixel whatever colour count the decoder reports.
        if (image->data_size == pixels)
            colors = 1;
        else if (image->data_size == pixels * 3)
            colors = 3;
        else
            return kDecodeRaw;
        code = colors == 1 ? kGreyMap : kPixmap;
        picture = kvthumb::ThumbnailName(path, colors == 1 ? ".pgm" : ".ppm");
    } else {
        return kDecodeRaw;
    }

    const int fd = kvthumb::CreatePictureFile(picture);
    if (fd < 0) return kNone;
    const bool written = code == kJpeg ? KVWriteOutput(fd, image->data, image->data_size)
                                       : kvthumb::WritePortableMap(fd, image->data, image->width, image->height,
                                                                   colors, nullptr);
    if (close(fd) != 0 || !written) return kNone;
    return code;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int SampleFunction(const char* path, unsigned char* answer) {
    if (!path || !*path || !answer || kvthumb::IsThumbnailName(path)) return kNone;
    try {
        std::vector<unsigned char> bytes;
        if (!kvthumb::ReadRawFile(path, bytes) || bytes.empty()) return kNone;
        omp_set_num_threads(1);
        std::unique_ptr<LibRaw> raw(new LibRaw(kQuietDecoder));
        if (raw->open_buffer(bytes.data(), bytes.size()) != LIBRAW_SUCCESS || raw->imgdata.idata.raw_count == 0)
            return kNone;

        std::string picture;
        const int code = WritePreview(*raw, path, picture);
        if (code == kNone) return kNone;

        const uint32_t width = raw->imgdata.sizes.raw_width;
        const uint32_t height = raw->imgdata.sizes.raw_height;
        std::memcpy(answer + kvthumb::kAnswerWidthAt, &width, sizeof width);
        std::memcpy(answer + kvthumb::kAnswerHeightAt, &height, sizeof height);
        PutText(answer, kvthumb::kAnswerMakeAt, kvthumb::kAnswerModelAt, raw->imgdata.idata.make);
        PutText(answer, kvthumb::kAnswerModelAt, kvthumb::kAnswerPictureAt, raw->imgdata.idata.model);
        const size_t slash = picture.rfind('/');
        PutText(answer, kvthumb::kAnswerPictureAt, kvthumb::kAnswerSize,
                picture.empty() ? "" : picture.c_str() + (slash == std::string::npos ? 0 : slash + 1));
        return code;
    } catch (const std::bad_alloc&) {
        return kNone;
    }
}
