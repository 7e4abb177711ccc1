/*
 * Rotates JPEG data through TurboJPEG's lossless transform. turnFile loads a file and hands its
 * bytes to turn, which checks the size the header claims before the transform may allocate memory
 * for it. Failures come back as a result with a message and no bytes, and Handle frees the
 * transformer on every return path.
 */
#include "imaging/JpegTurner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rq {

namespace {

// Used with a flat allowance of 1024 more bytes: a file of 10,000 bytes may claim 10,240,000 +
// 1,048,576 = 11,288,576 pixels.
constexpr uint64_t kMaxPixelsPerByte = 1024;

struct Handle {
    tjhandle handle = tjInitTransform();
    ~Handle() {
        if (handle != nullptr)
            tjDestroy(handle);
    }
};

TurnedJpeg failure(std::string why) {
    TurnedJpeg result;
    result.error = std::move(why);
    return result;
}

} // namespace

TurnedJpeg JpegTurner::turn(const uint8_t* data, size_t size, int quarterTurns) {
    if (data == nullptr || size == 0)
        return failure("empty JPEG data");
    if (size > kMaxFileBytes)
        return failure("the JPEG file is too large");
    Handle turner;
    if (turner.handle == nullptr)
        return failure("cannot start the JPEG transformer");
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    if (tjDecompressHeader3(turner.handle, data, static_cast<unsigned long>(size), &width, &height, &subsampling,
                            &colourspace) != 0)
        return failure(std::string("not a JPEG image: ") + tjGetErrorStr2(turner.handle));
    // Multiplied in 64 bits, so large sides cannot overflow an int. A negative side would wrap
    // here, but the signs are tested before the product.
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    if (width <= 0 || height <= 0 || pixels > kMaxPixels)
        return failure("the JPEG image is too large to turn");
    // Even a blank page takes more than a byte for every few hundred pixels: a short file that
    // claims a large image is damaged, and its blocks are not allocated.
    if (pixels > kMaxPixelsPerByte * uint64_t(size) + kMaxPixelsPerByte * 1024)
        return failure("the JPEG data are too short for the image they claim");

    // C++ keeps the sign in a remainder, so 4 is added before the second one: -1 gives 3 (ROT270)
    // and 5 gives 1 (ROT90).
    const int turns = ((quarterTurns % 4) + 4) % 4;
    tjtransform transform{};
    transform.op = turns == 1 ? TJXOP_ROT90 : turns == 2 ? TJXOP_ROT180 : turns == 3 ? TJXOP_ROT270 : TJXOP_NONE;
    transform.options = TJXOPT_TRIM;
    // Left null so that TurboJPEG allocates the output itself; that buffer must go back through
    // tjFree, on failure too.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // A damaged stream is refused rather than turned with its damage patched over.
    const int status = tjTransform(turner.handle, data, static_cast<unsigned long>(size), 1, &out, &outSize, &transform,
                                   TJFLAG_STOPONWARNING);
    if (status != 0 || out == nullptr) {
        TurnedJpeg result = failure(std::string("cannot turn the JPEG image: ") + tjGetErrorStr2(turner.handle));
        tjFree(out);
        return result;
    }
    TurnedJpeg result;
    result.bytes.assign(out, out + outSize);
    tjFree(out);
    return result;
}

TurnedJpeg JpegTurner::turnFile(const std::string& path, int quarterTurns) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failure(path + ": " + std::strerror(errno));
    // Asks the open descriptor, not the path, so the type and size belong to the very file that is
    // read.
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || uint64_t(info.st_size) > kMaxFileBytes) {
        close(fd);
        return failure(path + ": not a regular file of a JPEG's size");
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    size_t done = 0;
    // A read may deliver less than asked or be interrupted. If the file has shrunk, read returns 0
    // and the buffer is cut to what arrived.
    while (done < bytes.size()) {
        const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += size_t(got);
    }
    close(fd);
    bytes.resize(done);
    return turn(bytes, quarterTurns);
}

} // namespace rq
