#pragma once
// Where a real scan's rows go when they are not written to files: a program that hands the
// finished rows on (the SANE backend) takes them one by one, after decoding, colour matching,
// the back-side turn and, for black and white, the threshold, exactly as the file writer would
// get them.
//
// Thread contract: reentrant. The engine calls rowPageStart, rowPageEnd, rowNextSheet and rowJobEnd
// on its job thread and rowPageLine on the job's decoder thread (the job thread for raw rows), and orders
// them itself: calls of one job never overlap, each happens after the one before, and a page's
// rows all come between its start and its end, a page that broke off included (the engine waits
// for the decoder before it ends a page). An implementation therefore needs no lock for its page
// state. It may block in rowPageLine to hold the pipeline back (the scanner then waits at the
// page's last block, and a page end waits too); it must return once the job is cancelled
// (ImageScanDevice::cancelScan).

#include <cstdint>

namespace rq {

struct RowPageFormat {
    uint64_t page = 0;          // pages started in this job, from 1
    uint64_t widthPixels = 0;   // pixels of every row
    uint64_t heightPixels = 0;  // rows the page asks for; a page that stops early brings fewer
    uint64_t channels = 1;      // 3 for colour, 1 for grey and black and white
    bool blackAndWhite = false; // every byte is 0 (black) or 255 (white)
    uint64_t resolution = 0;    // dots per inch of the rows
};

class ImageRowConsumer {
public:
    virtual ~ImageRowConsumer() = default;
    // A page begins; its rows follow in order from row 0.
    virtual void rowPageStart(const RowPageFormat& format) = 0;
    // One row of widthPixels x channels bytes; data is valid only during the call.
    virtual void rowPageLine(uint64_t row, const uint8_t* data, uint64_t length) = 0;
    // The page ended: complete when the scanner finished it, else it broke off (a failure or a
    // cancel, whose status code the delegate gets).
    virtual void rowPageEnd(bool complete) = 0;
    // The feeder is about to take its next sheet (the scanner says one is there). The consumer may
    // hold the job here until it wants that page, so no sheet is fed that nobody will take; false
    // ends the job without feeding it. Like rowPageLine it must return once the job is cancelled.
    // Rows that go to files need no hold: the default feeds at once.
    virtual bool rowNextSheet() { return true; }
    // The job is over (also when it never connected); nothing more comes from it.
    virtual void rowJobEnd() = 0;
};

} // namespace rq
