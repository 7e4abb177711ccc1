/*
 * Decodes one page's JPEG stream with libjpeg, hands each row to a callback and turns fatal
 * libjpeg errors into an outcome value. decodeJpegPage sets up the error trap and the decompressor
 * and attaches the block stream as the source. runPage then goes through header, check, start,
 * rows and finish. Its libjpeg calls run in guarded functions that each arm the one jump buffer
 * anew, because a jump may only go to a function that is still running. After a failure the
 * stream's own state tells a cancelled or broken-off page from bad data.
 */
#include "imaging/JpegPageDecoding.h"

#include <algorithm>
#include <csetjmp>
#include <memory>
#include <vector>

#include "device_link/DebugLog.h"

namespace rq {

namespace {

// libjpeg's error manager with the place to leave to on a fatal error.
struct JpegErrorTrap {
    // Must stay the first member: leaveOnError casts libjpeg's pointer to this manager back to the
    // whole trap.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// Plain data only: nothing here has a destructor, so a longjmp may leave any of it behind.
struct Decompression {
    jpeg_decompress_struct cinfo;
    JpegErrorTrap trap;
};

// Replaces libjpeg's default handler, which would end the process. It may only run while a guarded
// function is active, since jump belongs to the latest setjmp.
[[noreturn]] void leaveOnError(j_common_ptr cinfo) {
    writeDebugLog("Enter in %s", "error_exit");
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    writeDebugLog("libjpeg: %s", message);
    // Returning into libjpeg after a fatal error is not allowed: go back to the guarded call.
    longjmp(reinterpret_cast<JpegErrorTrap*>(cinfo->err)->jump, 1);
}

void logMessage(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    writeDebugLog("libjpeg: %s", message);
}

// Each libjpeg call that may fail runs inside one of these small functions, which hold no C++
// object across the jump. They return -1 (or false) when libjpeg gave up.
__attribute__((noinline)) bool guardedCreate(Decompression* d) {
    // setjmp gives 0 when it arms the trap and 1 when leaveOnError jumps back here, so this branch
    // is the error path.
    if (setjmp(d->trap.jump))
        return false;
    jpeg_create_decompress(&d->cinfo);
    return true;
}

// libjpeg's own results are 0 to 2, which leaves -1 free to mean an error jump.
__attribute__((noinline)) int guardedReadHeader(Decompression* d) {
    if (setjmp(d->trap.jump))
        return -1;
    // Tables-only headers may come first; a scanner sends none, so a few are plenty.
    for (int i = 0; i < 8; ++i) {
        const int result = jpeg_read_header(&d->cinfo, TRUE);
        if (result != JPEG_HEADER_TABLES_ONLY)
            return result;
    }
    return JPEG_HEADER_TABLES_ONLY;
}

__attribute__((noinline)) int guardedHasMultipleScans(Decompression* d) {
    if (setjmp(d->trap.jump))
        return -1;
    return jpeg_has_multiple_scans(&d->cinfo) ? 1 : 0;
}

__attribute__((noinline)) bool guardedStart(Decompression* d) {
    if (setjmp(d->trap.jump))
        return false;
    // FALSE means the source ran out of data; the caller treats it like an error.
    return jpeg_start_decompress(&d->cinfo) == TRUE;
}

// Gives 1 for a row, 0 when the source had no more data, and -1 after a fatal error.
__attribute__((noinline)) int guardedReadRow(Decompression* d, JSAMPROW row) {
    if (setjmp(d->trap.jump))
        return -1;
    return static_cast<int>(jpeg_read_scanlines(&d->cinfo, &row, 1));
}

__attribute__((noinline)) bool guardedFinish(Decompression* d) {
    if (setjmp(d->trap.jump))
        return false;
    jpeg_finish_decompress(&d->cinfo);
    return true;
}

// Cancellation is asked first, so a page that was cancelled and also broke off is reported as
// canceled. Only a stream with neither mark blames the data.
JpegPageOutcome outcomeAfterStop(const JpegBlockStream& stream) {
    if (stream.isCanceled())
        return JpegPageOutcome::canceled;
    if (stream.brokeOff())
        return JpegPageOutcome::brokeOff;
    return JpegPageOutcome::failed;
}

JpegPageOutcome runPage(Decompression* d, JpegBlockStream& stream, uint64_t scale, const JpegStreamLimits& limits,
                        const JpegRowHandler& rowHandler) {
    const int header = guardedReadHeader(d);
    if (header != JPEG_HEADER_OK) {
        // For -1 leaveOnError has already logged the reason.
        if (header != -1)
            writeDebugLog("JpegDecoder: header suspended, page abandoned");
        return outcomeAfterStop(stream);
    }
    const int multipleScans = guardedHasMultipleScans(d);
    if (multipleScans < 0)
        return outcomeAfterStop(stream);
    // The facts are checked before guardedStart, because that is where libjpeg allocates its
    // working buffers for the image.
    const JpegHeaderFacts facts{d->cinfo.image_width, d->cinfo.image_height, d->cinfo.num_components,
                                d->cinfo.progressive_mode == TRUE, multipleScans == 1};
    if (const JpegHeaderRefusal refusal = checkJpegHeader(facts, limits); refusal != JpegHeaderRefusal::none) {
        writeDebugLog("JpegDecoder: %ux%u stream with %d components refused: %s", facts.width, facts.height,
                      facts.components, describeJpegHeaderRefusal(refusal));
        return JpegPageOutcome::refused;
    }

    d->cinfo.scale_num = 1;
    // Clamped in 64 bits before narrowing: 0 becomes 1, 20 becomes 8, and a huge value cannot wrap
    // to a small one.
    d->cinfo.scale_denom = static_cast<unsigned>(std::clamp<uint64_t>(scale, 1, 8));
    if (!guardedStart(d))
        return outcomeAfterStop(stream);

    const uint64_t components = static_cast<uint64_t>(d->cinfo.output_components);
    // The output size is known only after the start. A colour page 5112 pixels wide at scale 8
    // gives 639 x 3 = 1917 bytes a row.
    const uint64_t rowBytes = static_cast<uint64_t>(d->cinfo.output_width) * components;
    // A jump lands inside the guarded function, below this frame, so it never skips this vector's
    // destructor.
    std::vector<uint8_t> row(rowBytes, 0); // reused for the whole page
    // jpeg_read_scanlines advances output_scanline itself, so the loop needs no counter of its
    // own.
    while (d->cinfo.output_scanline < d->cinfo.output_height) {
        if (stream.isCanceled())
            return JpegPageOutcome::canceled;
        if (stream.brokeOff())
            return JpegPageOutcome::brokeOff;
        const int lines = guardedReadRow(d, row.data());
        if (lines < 0)
            return outcomeAfterStop(stream);
        if (lines != 1) {
            writeDebugLog("jpeg_read_scanlines error!");
            return JpegPageOutcome::failed;
        }
        // A row read while the stream broke off is partly filler: keep it back.
        if (stream.brokeOff())
            return outcomeAfterStop(stream);
        // output_scanline already counts the row just read, so the first row is handed out as row
        // 0.
        rowHandler(d->cinfo.output_scanline - 1, row.data(), rowBytes, components);
    }
    // Every row is out; what follows the image is not worth failing the page for.
    if (!guardedFinish(d))
        writeDebugLog("JpegDecoder: error after the last row ignored");
    return JpegPageOutcome::decoded;
}

} // namespace

// The order decides which reason is reported: a progressive stream also counts as multi-scan, so
// progressive is asked first.
JpegHeaderRefusal checkJpegHeader(const JpegHeaderFacts& header, const JpegStreamLimits& limits) {
    if (header.progressive)
        return JpegHeaderRefusal::progressive;
    if (header.multipleScans)
        return JpegHeaderRefusal::multiScan;
    if (header.width == 0 || header.height == 0)
        return JpegHeaderRefusal::emptyImage;
    // The limits themselves are allowed: with the defaults a width of 5112 passes and 5113 is
    // refused. The sides are not interchangeable.
    if (header.width > limits.maxWidth || header.height > limits.maxHeight)
        return JpegHeaderRefusal::tooLarge;
    if (header.components != 1 && header.components != 3)
        return JpegHeaderRefusal::components;
    return JpegHeaderRefusal::none;
}

const char* describeJpegHeaderRefusal(JpegHeaderRefusal refusal) {
    switch (refusal) {
    case JpegHeaderRefusal::none: return "accepted";
    case JpegHeaderRefusal::progressive: return "progressive";
    case JpegHeaderRefusal::multiScan: return "more than one scan";
    case JpegHeaderRefusal::tooLarge: return "larger than any scan";
    case JpegHeaderRefusal::emptyImage: return "empty image";
    case JpegHeaderRefusal::components: return "neither grey nor colour";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn about a new enumerator left out.
    return "unknown";
}

const char* describeJpegPageOutcome(JpegPageOutcome outcome) {
    switch (outcome) {
    case JpegPageOutcome::decoded: return "decoded";
    case JpegPageOutcome::refused: return "refused";
    case JpegPageOutcome::failed: return "failed";
    case JpegPageOutcome::brokeOff: return "broke off";
    case JpegPageOutcome::canceled: return "canceled";
    }
    return "unknown";
}

JpegPageOutcome decodeJpegPage(JpegBlockStream& stream, uint64_t scale, const JpegStreamLimits& limits,
                               const JpegRowHandler& rowHandler) {
    // On the heap and zeroed: libjpeg's state is not a local variable that a jump could leave
    // indeterminate.
    auto d = std::make_unique<Decompression>();
    // jpeg_std_error fills in every handler, so the two replacements must follow it. All of this
    // precedes guardedCreate, which can already report an error.
    d->cinfo.err = jpeg_std_error(&d->trap.pub);
    d->trap.pub.error_exit = leaveOnError;
    d->trap.pub.output_message = logMessage;
    if (!guardedCreate(d.get())) {
        stream.finish();
        return JpegPageOutcome::failed;
    }
    // Only after the create call, which clears the structure except for its error manager.
    stream.attach(&d->cinfo);
    const JpegPageOutcome outcome = runPage(d.get(), stream, scale, limits, rowHandler);
    // Works from whatever state runPage stopped in, so its early returns need no cleanup. The
    // decompressor goes before the stream it reads from is finished.
    jpeg_destroy_decompress(&d->cinfo);
    stream.finish();
    return outcome;
}

} // namespace rq
