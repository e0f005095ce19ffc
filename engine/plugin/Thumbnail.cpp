// The raw-photo thumbnail step on the camera-raw decoder library (LibRaw),
// the library form of the dcraw decoder: its main processing with dcraw's
// default settings and its 8-bit portable-map output.
//
// The step keeps the shape of the decoder's command line: an argument list
// of the program name, the option "-2" (the 8-bit pixmap writer, also the
// default) and the file's path, read by the decoder's option rules, so a
// path that begins with '-' is taken for an option and never decoded. The
// entries are held whole: a path of any length is the path decoded, never a
// cut-off form of it that would name another file.
#include "Thumbnail.h"

#include <omp.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <libraw/libraw.h>

#include "ThumbnailFiles.h"

namespace {

// The decoder's option letters that take numeric arguments, and how many.
constexpr char kNumericOptions[] = "nbrkStqmHACg";
constexpr char kNumericCounts[] = "114111111422";
// Letters that take a text argument, and those that take none.
constexpr char kTextOptions[] = "sopPK";
constexpr char kPlainOptions[] = "vceizhfawMIEDdjWT462";

// Reads the options of `args` from the second entry on, as the decoder's
// command line does. Returns the index of the first file entry, or -1 after
// writing the decoder's message when the list holds no file to decode.
int ReadOptions(const std::vector<std::string>& args) {
    size_t arg = 1;
    while (arg < args.size() && args[arg][0] == '-') {
        const char option = args[arg++][1];
        const char* numeric = option ? std::strchr(kNumericOptions, option) : nullptr;
        if (numeric) {
            const int count = kNumericCounts[numeric - kNumericOptions] - '0';
            for (int i = 0; i < count; ++i) {
                // A missing argument is no number either.
                if (arg + i >= args.size() || !std::isdigit(static_cast<unsigned char>(args[arg + i][0]))) {
                    std::fprintf(stderr, "Non-numeric argument to \"-%c\"\n", option);
                    return -1;
                }
            }
            arg += count;
        } else if (option && std::strchr(kTextOptions, option)) {
            ++arg;
        } else if (!option || !std::strchr(kPlainOptions, option)) {
            std::fprintf(stderr, "Unknown option \"-%c\".\n", option);
            return -1;
        }
    }
    if (arg >= args.size()) {
        std::fprintf(stderr, "No files to process.\n");
        return -1;
    }
    return static_cast<int>(arg);
}

// The code of a picture file by the last three characters of its name.
int CodeOfName(const std::string& name) {
    static const struct {
        const char* ending;
        int code;
    } kCodes[] = {{"jpg", KV_THUMB_JPG}, {"psd", KV_THUMB_PSD}, {"pgm", KV_THUMB_PGM},
                  {"ppm", KV_THUMB_PPM}, {"pam", KV_THUMB_PAM}};
    const std::string ending = name.size() >= 3 ? name.substr(name.size() - 3) : name;
    for (const auto& entry : kCodes)
        if (ending == entry.ending) return entry.code;
    return KV_THUMB_OTHER;
}

struct ImageDeleter {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

// Decodes the file at `path` into an 8-bit image; null after writing the
// message when it cannot. `input` holds the file and must outlive `raw`.
libraw_processed_image_t* Decode(LibRaw& raw, const char* path, std::vector<unsigned char>& input) {
    if (!kvthumb::ReadRawFile(path, input)) {
        std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
        return nullptr;
    }
    // The engine creates no threads: the decoder's parallel parts run on the
    // caller's thread alone.
    omp_set_num_threads(1);
    if (input.empty() || raw.open_buffer(input.data(), input.size()) != LIBRAW_SUCCESS ||
        raw.imgdata.idata.raw_count == 0) {
        std::fprintf(stderr, "Cannot decode_RawPrew %s\n", path);
        return nullptr;
    }
    int result = raw.unpack();
    if (result == LIBRAW_SUCCESS) result = raw.dcraw_process();
    libraw_processed_image_t* image = nullptr;
    if (result == LIBRAW_SUCCESS) image = raw.dcraw_make_mem_image(&result);
    if (result != LIBRAW_SUCCESS || !image || image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8) {
        std::fprintf(stderr, "%s: %s\n", path, LibRaw::strerror(result));
        if (image) LibRaw::dcraw_clear_mem(image);
        return nullptr;
    }
    return image;
}

}  // namespace

int CreateThumb(const char* path) {
    const std::vector<std::string> args = {"DCRaw", "-2", path ? path : ""};
    // The process environment is left alone (TZ included): other threads
    // read the time zone while the step runs, and nothing the step writes
    // depends on it.
    const int file = ReadOptions(path ? args : std::vector<std::string>(args.begin(), args.begin() + 2));
    if (file < 0) return KV_THUMB_NO_FILE;
    const char* input = args[file].c_str();

    try {
        std::unique_ptr<LibRaw> raw(new LibRaw(LIBRAW_OPTIONS_NONE));
        std::vector<unsigned char> bytes;
        std::unique_ptr<libraw_processed_image_t, ImageDeleter> image(Decode(*raw, input, bytes));
        if (!image) return KV_THUMB_NONE;

        const std::string name = kvthumb::ThumbnailName(input, kvthumb::PortableMapExtension(image->colors));
        const int fd = kvthumb::CreatePictureFile(name);
        if (fd < 0) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), std::strerror(errno));
            return KV_THUMB_NONE;
        }
        const bool written = kvthumb::WritePortableMap(fd, image->data, image->width, image->height, image->colors,
                                                       raw->imgdata.idata.cdesc);
        const int error = errno;
        if (close(fd) != 0 || !written) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), std::strerror(written ? errno : error));
            return KV_THUMB_NONE;
        }
        return CodeOfName(name);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Out of memory in %s\n", input);
        return KV_THUMB_NONE;
    }
}
