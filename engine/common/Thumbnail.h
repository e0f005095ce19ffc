// The raw-photo thumbnail step: decodes a camera raw file with the camera-raw
// decoder library's default processing and writes the picture beside it.
#pragma once

#include <cstddef>

// Thumbnail format codes of a picture file, by its name's ending.
enum KVThumbnailCode : int {
    KV_THUMB_NONE = 0,      // no picture was written
    KV_THUMB_NO_FILE = 1,   // the argument list held no file to decode
    KV_THUMB_JPG = 1111,
    KV_THUMB_PSD = 2222,
    KV_THUMB_PGM = 3333,
    KV_THUMB_PPM = 4444,
    KV_THUMB_PAM = 5555,    // also: the preview library asks for this step
    KV_THUMB_OTHER = 6666,
};

// The answer area that the preview library's SampleFunction fills: the raw
// image's width and height (32 bits each, in the machine's byte order), then
// three texts, each ending with a zero byte inside its field: the camera's
// make, its model and the file name of the picture written.
namespace kvthumb {
constexpr size_t kAnswerWidthAt = 0;
constexpr size_t kAnswerHeightAt = 4;
constexpr size_t kAnswerMakeAt = 8;
constexpr size_t kAnswerModelAt = 83;
constexpr size_t kAnswerPictureAt = 158;
constexpr size_t kAnswerSize = 260;
}  // namespace kvthumb

// Decodes the raw file at `path` (identification, decoding with the
// decoder's default settings, rotation as the file asks) and writes an
// 8-bit portable map beside it: the path up to the last "." of its last
// component, then ".thumb" and ".pgm", ".ppm" or ".pam" by the colour
// count. Returns the code of the written file's ending, 0 when nothing was
// written (the input cannot be read, is no raw file the decoder knows, the
// decoder stopped on an error, or the picture cannot be written) and 1 when
// the path begins with '-' (it is then read as an option, never as a file).
// Messages go to the standard error stream. The process environment is not
// changed. Calls must not overlap.
int CreateThumb(const char* path);
