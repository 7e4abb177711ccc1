/*
 * Turns the client's command bytes into changes of job state and into a queue of outgoing segments
 * that a transport drains at its own pace. Input is buffered, cut into whole commands and
 * dispatched to one handler per command code; the handler may queue a reply or a page, and the
 * command is then recorded with its outcome. Replies and page data share one queue in send order,
 * and page segments carry a flag so that a cancel can remove them and leave the replies. Faults
 * are planted in that queue when a page starts, but they take effect only when sending reaches
 * them. A transport alternates between the bytes on offer, reporting what it sent, and asking
 * about a hold once nothing is left to send.
 */
#include "sim/SimConnection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/SimScanner.h"

namespace rq {

using namespace sim;

namespace {

// The TARVO parameter query says how many bytes follow; more than this is not a query.
constexpr uint32_t kMaxQueryTail = 64;

const char* stateName(SimConnection::State state) {
    switch (state) {
    case SimConnection::State::Idle: return "Idle";
    case SimConnection::State::JobOpen: return "JobOpen";
    case SimConnection::State::Ready: return "Ready";
    case SimConnection::State::InPage: return "InPage";
    case SimConnection::State::Cancelled: return "Cancelled";
    }
    return "?";
}

// Only marks the command; the caller still has to return, and nothing is sent to the client. The
// reason reaches the transcript because handle() records the command after its handler has run.
void refuse(SimCommand& command, std::string why) {
    command.accepted = false;
    command.note = std::move(why);
}

} // namespace

// The initialiser of state_ reads framing_, so framing_ must stay declared before state_ in the
// class. The base family has no Idle state, hence the different start.
SimConnection::SimConnection(SimScanner& scanner, uint64_t id)
    : scanner_(scanner),
      id_(id),
      framing_(scanner.framing()),
      state_(framing_ == SimFraming::Base ? State::JobOpen : State::Idle) {}

// Ends the job if the client vanished without Set_Job_Done. The scanner is held by reference, so
// it must outlive its connections.
SimConnection::~SimConnection() {
    scanner_.closeJob(id_);
}

void SimConnection::write(const uint8_t* data, size_t length) {
    if (data == nullptr || length == 0)
        return;
    input_.insert(input_.end(), data, data + length);
    // One write may carry several commands or a fraction of one. With nothing left,
    // commandLength() still asks for 4 bytes, which ends the loop.
    for (;;) {
        const size_t available = input_.size() - inputOffset_;
        const size_t need = commandLength(input_.data() + inputOffset_, available);
        if (available < need)
            break;
        handle(input_.data() + inputOffset_, need);
        inputOffset_ += need;
    }
    // Only a partial command (at most 72 bytes) stays behind.
    input_.erase(input_.begin(), input_.begin() + ptrdiff_t(inputOffset_));
    inputOffset_ = 0;
}

// Bytes the command at `data` occupies, or more than `available` when its head is not all there.
size_t SimConnection::commandLength(const uint8_t* data, size_t available) const {
    if (available < 4)
        return 4;
    const uint32_t code = readLE32(data);
    if (framing_ == SimFraming::Base)
        return code == Set_Scanner_Parameter ? kCommandCodeSize + kScanParametersSize : kCommandCodeSize;
    if (code == Get_Scanner_Parameter) {
        if (framing_ == SimFraming::Kestrel)
            return 4;
        if (available < 8)
            return 8;
        const uint32_t tail = readLE32(data + 4);
        // An oversized length field is not waited for: only the 8 head bytes are taken, and
        // onGetParameter() then refuses the command because the tail is not 4. A tail of 4 makes a
        // 12-byte command.
        return tail > kMaxQueryTail ? 8 : 8 + tail;
    }
    if (code == Set_Scanner_Parameter)
        return kJobCommandSize + kScanParametersSize;
    return kJobCommandSize;
}

void SimConnection::handle(const uint8_t* data, size_t length) {
    SimCommand command;
    command.connection = id_;
    command.raw.assign(data, data + length);
    command.code = readLE32(data);
    // The parameter query has no stamp or job identifier in its second word; there the word is
    // absent or a length, so it must not be taken for one.
    const bool variantHead = framing_ != SimFraming::Base && command.code != Get_Scanner_Parameter;
    if (variantHead && length >= 8) {
        command.hasSecondWord = true;
        command.secondWord = readLE32(data + 4);
    }
    switch (command.code) {
    case Get_Scanner_Status: onStatus(command); break;
    case Get_Scanner_Parameter: onGetParameter(command); break;
    case Set_Scanner_Parameter:
        onSetParameter(command, data + (framing_ == SimFraming::Base ? kCommandCodeSize : kJobCommandSize));
        break;
    case Scanner_Start_Scan: onStart(command); break;
    case Set_Cancel_scan: onCancel(command); break;
    case Set_Job_Done: onJobDone(command); break;
    case Set_Page_Done: onPageDone(command); break;
    default: refuse(command, "unknown command"); break;
    }
    // Recording comes last because the handlers fill in the note, the parameters and the refusal.
    scanner_.record(std::move(command));
}

// Gate for the commands that belong to a job; on false the command is already marked refused and
// the handler must return without touching any state.
bool SimConnection::checkJob(SimCommand& command) {
    if (framing_ == SimFraming::Base)
        return true;
    if (!scanner_.config().strictJobIdentify) {
        // Without strict checking a client may skip the parameter query, so a job state is assumed
        // here; otherwise the state checks of the handlers would still turn the command away.
        if (state_ == State::Idle)
            state_ = State::JobOpen;
        return true;
    }
    if (state_ == State::Idle) {
        refuse(command, "no job open");
        return false;
    }
    if (command.secondWord != jobId_) {
        refuse(command, "job " + std::to_string(command.secondWord) + " is not the open job " + std::to_string(jobId_));
        return false;
    }
    return true;
}

// Answered in every state and without a job check. The second word is the request stamp here, not
// a job identifier; the base family sends none, so 0 is used.
void SimConnection::onStatus(SimCommand& command) {
    const ScannerStatus status = scanner_.status(command.hasSecondWord ? command.secondWord : 0);
    const auto bytes = encodeScannerStatus(status);
    queueReply({bytes.begin(), bytes.end()});
    char note[96];
    std::snprintf(note, sizeof note, "status behavior %u paper %u feeder %u stamp %u", unsigned(status.Behavior),
                  unsigned(status.ADFPaperStatus), unsigned(status.ADFStatus), unsigned(status.RequestStamp));
    command.note = note;
}

void SimConnection::onGetParameter(SimCommand& command) {
    if (framing_ == SimFraming::Tarvo) {
        const uint32_t tail = command.raw.size() >= 8 ? readLE32(command.raw.data() + 4) : 0;
        // Requiring exactly 4 also guarantees that raw[8] below exists, since such a command is 12
        // bytes long.
        if (tail != 4) {
            refuse(command, "parameter query length field " + std::to_string(tail) + ", expected 4");
            return;
        }
        command.paperSource = command.raw[8];
    }
    // A new query replaces a job left open on this connection: its unsent page data goes first, so
    // it cannot arrive ahead of the new job's reply.
    if (state_ != State::Idle && framing_ != SimFraming::Base) {
        dropPageData();
        scanner_.closeJob(id_);
    }
    const uint32_t job = scanner_.openJob(id_);
    const auto reply = encodeJobReply(job);
    queueReply({reply.begin(), reply.end()});
    // Parameters belong to one job; the next one must send its own before a start is accepted.
    hasParameters_ = false;
    // The busy identifier has already been queued as the reply; here the connection only returns
    // to having no job, so later commands are not matched against that value.
    if (job == kJobIdentifyBusy) {
        jobId_ = 0;
        state_ = framing_ == SimFraming::Base ? State::JobOpen : State::Idle;
        command.note = "busy: job 0xFFFFFFFF";
        return;
    }
    jobId_ = job;
    state_ = State::JobOpen;
    command.note = "job " + std::to_string(job);
}

bool SimConnection::validParameters(const ScanParameters& p, std::string& why) const {
    const SimConfig& config = scanner_.config();
    static constexpr uint8_t sourceBits[5] = {0, kScannerTypeFlatbed, kScannerTypeADF, kScannerTypeARDF,
                                              kScannerTypeDADF};
    // The range test must come first because PaperSource indexes sourceBits, which has entries 0
    // to 4. A source is available when its bit is set in the scanner type: with 0x03, sources 1
    // and 2 pass and 3 and 4 are refused.
    if (p.PaperSource < 1 || p.PaperSource > 4 || !(scanner_.scannerType() & sourceBits[p.PaperSource])) {
        why = "paper source " + std::to_string(p.PaperSource) + " not available";
        return false;
    }
    if (p.BitsPerPixel != 8 && p.BitsPerPixel != 24) {
        why = "bits per pixel " + std::to_string(p.BitsPerPixel) + " not supported";
        return false;
    }
    if (p.DataFormat > 1) {
        why = "data format " + std::to_string(p.DataFormat) + " not supported";
        return false;
    }
    if (p.XResolution < 1 || p.XResolution > config.maxResolution || p.YResolution < 1 ||
        p.YResolution > config.maxResolution) {
        why = "resolution out of range";
        return false;
    }
    // JPEG output has a tighter limit per side than raw rows, for which only the byte limit below
    // matters in practice.
    const uint32_t limit = p.DataFormat == 1 ? 65500 : 0xFFFFFFFFu;
    if (p.WidthPixels < 1 || p.HeightPixels < 1 || p.WidthPixels > limit || p.HeightPixels > limit) {
        why = "area size out of range";
        return false;
    }
    const uint64_t bytes = uint64_t(p.WidthPixels) * p.HeightPixels * (p.BitsPerPixel / 8);
    if (bytes > config.maxPageBytes) {
        why = "area too large (" + std::to_string(bytes) + " bytes)";
        return false;
    }
    return true;
}

void SimConnection::onSetParameter(SimCommand& command, const uint8_t* record) {
    const ScanParameters p = parseScanParameters(record);
    // Stored before the checks so that the transcript shows the parameters of refused commands
    // too.
    command.parameters = p;
    if (!checkJob(command))
        return;
    if (state_ == State::InPage || state_ == State::Cancelled) {
        refuse(command, std::string("state ") + stateName(state_));
        return;
    }
    std::string why;
    if (!validParameters(p, why)) {
        // A bad record also discards the good one before it, so a following start is refused
        // instead of scanning with outdated settings.
        hasParameters_ = false;
        state_ = State::JobOpen;
        refuse(command, why);
        return;
    }
    parameters_ = p;
    hasParameters_ = true;
    state_ = State::Ready;
}

void SimConnection::onStart(SimCommand& command) {
    if (!checkJob(command))
        return;
    if (state_ != State::Ready || !hasParameters_) {
        refuse(command, std::string("state ") + stateName(state_) + (hasParameters_ ? "" : ", no parameters"));
        return;
    }
    // Asked only after the state checks, so a start that is out of order does not reach the
    // scanner. If the scanner itself refuses, the state stays Ready and the client can start again
    // without resending parameters.
    SimScanner::PagePlan plan = scanner_.beginPage(id_, parameters_.PaperSource);
    if (!plan.ok) {
        refuse(command, plan.refusal);
        return;
    }
    SimScanArea area;
    area.xResolution = parameters_.XResolution;
    area.yResolution = parameters_.YResolution;
    area.xPosition = parameters_.XPosition;
    area.yPosition = parameters_.YPosition;
    area.width = parameters_.WidthPixels;
    area.height = parameters_.HeightPixels;
    area.channels = parameters_.BitsPerPixel == 24 ? 3 : 1;
    const bool jpeg = parameters_.DataFormat == 1;

    std::vector<PageSide> sides;
    size_t total = 0;
    for (const SimPageRef& ref : plan.sides) {
        // Raw rows carry no side marks: only the front goes out.
        if (!jpeg && !sides.empty())
            break;
        auto data = scanner_.pageData(ref, area, parameters_.DataFormat);
        if (!data)
            data = std::make_shared<const std::vector<uint8_t>>(); // an empty last block ends the page
        total += data->size();
        sides.push_back({std::move(data), uint8_t(ref.side == SimSide::Back ? 1 : 0)});
    }
    // Only the two-sided source marks its blocks as front or back; for the others the side byte is
    // 0 whatever the sheet reference says.
    if (parameters_.PaperSource != kPaperSourceDADF)
        for (PageSide& side : sides)
            side.side = 0;
    queuePage(sides, jpeg, rawRowBytes(parameters_), plan.pageNumber, plan.jam, plan.faults);
    // Holds until Set_Page_Done, even when all data has been sent earlier, so a second start or
    // new parameters are refused until then.
    state_ = State::InPage;
    char note[128];
    std::snprintf(note, sizeof note, "page %d%s%s, %zu bytes%s", plan.pageNumber, plan.sheet ? ", sheet " : "",
                  plan.sheet ? std::to_string(plan.sheet).c_str() : "", total, plan.jam ? ", jams halfway" : "");
    command.note = note;
}

void SimConnection::onCancel(SimCommand& command) {
    if (!checkJob(command))
        return;
    if (state_ == State::Idle || state_ == State::Cancelled) {
        command.note = std::string("nothing to cancel in state ") + stateName(state_);
        return;
    }
    // Also removes stalls, jams and hang-ups not yet reached, so a cancelled page no longer causes
    // them. The job itself stays open on the scanner; Set_Job_Done or a new parameter query leads
    // out of Cancelled.
    dropPageData();
    state_ = State::Cancelled;
    command.note = "page and job cancelled";
}

void SimConnection::onJobDone(SimCommand& command) {
    // Ending a job that does not exist, with identifier 0, is accepted as harmless; checkJob()
    // would refuse it under strict checking.
    if (framing_ != SimFraming::Base && state_ == State::Idle && command.secondWord == 0) {
        command.note = "no job open";
        return;
    }
    if (!checkJob(command))
        return;
    dropPageData();
    scanner_.closeJob(id_);
    jobId_ = 0;
    hasParameters_ = false;
    state_ = framing_ == SimFraming::Base ? State::JobOpen : State::Idle;
    command.note = "job ended";
}

void SimConnection::onPageDone(SimCommand& command) {
    if (!checkJob(command))
        return;
    if (state_ != State::InPage) {
        refuse(command, std::string("no page in progress (state ") + stateName(state_) + ")");
        return;
    }
    // The parameters are kept, so the next page needs only another start.
    state_ = State::Ready;
}

void SimConnection::queueReply(std::vector<uint8_t> bytes) {
    Segment segment;
    // The length must be read before the next line moves the vector away. The reply goes behind
    // any page data already queued.
    segment.length = bytes.size();
    segment.data = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    queue_.push_back(std::move(segment));
    ++queuedReplies_;
}

// Needs a non-empty queue. Keeps queuedReplies_ in step, so a sent segment must be removed through
// here; dropPageData() can bypass it because it removes no replies.
void SimConnection::popFront() {
    if (!queue_.front().pageData)
        --queuedReplies_;
    queue_.pop_front();
}

// Lays out one page's data. Faults strike halfway: before the middle block of the JPEG stream
// (the middle row for raw data) a stall pauses, a jam or a hang-up ends the data; the middle
// block itself gets the corrupt header or the short payload.
void SimConnection::queuePage(const std::vector<PageSide>& sides, bool jpeg, uint32_t rowBytes, int pageNumber,
                              bool jam, const SimFaults& faults) {
    const bool stall = faults.stallPage == pageNumber && faults.stallSeconds > 0;
    const bool drop = faults.dropPage == pageNumber;
    const bool corrupt = faults.corruptHeaderPage == pageNumber;
    const bool shortPayload = faults.shortPayloadPage == pageNumber;

    auto pushBytes = [&](const std::shared_ptr<const std::vector<uint8_t>>& data, size_t offset, size_t length) {
        Segment segment;
        segment.data = data;
        segment.offset = offset;
        segment.length = length;
        segment.pageData = true;
        queue_.push_back(std::move(segment));
    };
    auto pushMark = [&](SegmentKind kind, double seconds) {
        Segment segment;
        segment.kind = kind;
        segment.seconds = seconds;
        segment.pageData = true;
        queue_.push_back(std::move(segment));
    };
    // False when the page's data ends here.
    auto halfway = [&]() {
        // A stall can be combined with a jam or a hang-up and then comes first; if both of those
        // are set, the jam wins.
        if (stall)
            pushMark(SegmentKind::Stall, faults.stallSeconds);
        if (jam) {
            pushMark(SegmentKind::Jam, 0);
            return false;
        }
        if (drop) {
            pushMark(SegmentKind::Drop, 0);
            return false;
        }
        return true;
    };

    if (sides.empty())
        return;
    if (!jpeg) {
        const auto& data = sides.front().data;
        // Cuts on a row boundary: 3000 bytes in rows of 300 are 10 rows, so the middle is 5 * 300
        // = 1500. The max() avoids dividing by zero.
        const size_t middle = std::min(data->size(), size_t(rowBytes) * ((data->size() / std::max(rowBytes, 1u)) / 2));
        pushBytes(data, 0, middle);
        if (!halfway())
            return;
        if (shortPayload) {
            pushBytes(data, middle, std::min<size_t>(rowBytes / 2, data->size() - middle));
            return;
        }
        pushBytes(data, middle, data->size() - middle);
        return;
    }

    const size_t blockSize = scanner_.config().blockSize;
    struct Block {
        size_t side;
        size_t index;
        size_t count;
    };
    std::vector<Block> blocks;
    size_t most = 0;
    std::vector<size_t> counts;
    for (const PageSide& side : sides) {
        // Rounds up: 150000 bytes in blocks of 65536 give 3 blocks, the last holding 18928. An
        // empty side still gets one block, because the client needs a header with the last-block
        // mark.
        counts.push_back(std::max<size_t>(1, (side.data->size() + blockSize - 1) / blockSize));
        most = std::max(most, counts.back());
    }
    // Alternates the sides until the shorter one runs out: 3 front blocks and 1 back block go out
    // as F0, B0, F1, F2. The middle is then index 4 / 2 = 2, which is F1; a single block is its
    // own middle.
    for (size_t i = 0; i < most; ++i)
        for (size_t s = 0; s < sides.size(); ++s)
            if (i < counts[s])
                blocks.push_back({s, i, counts[s]});

    auto headers = std::make_shared<std::vector<uint8_t>>(blocks.size() * kBlockHeaderSize);
    const size_t middle = blocks.size() / 2;
    for (size_t k = 0; k < blocks.size(); ++k) {
        const Block& b = blocks[k];
        const size_t size = sides[b.side].data->size();
        const size_t offset = std::min(size, b.index * blockSize);
        // The header states the full payload size even for the short-payload fault, so the client
        // is left waiting for bytes that do not come.
        auto header = encodeBlockHeader(uint32_t(std::min(blockSize, size - offset)), b.index + 1 == b.count,
                                        sides[b.side].side);
        if (corrupt && k == middle)
            header[7] = 'X'; // the magic's last letter
        std::memcpy(headers->data() + k * kBlockHeaderSize, header.data(), kBlockHeaderSize);
    }
    // All headers share one buffer, and each header segment points to its slice of it; the shared
    // ownership keeps it alive until the last such segment is gone.
    std::shared_ptr<const std::vector<uint8_t>> frozen = std::move(headers);
    for (size_t k = 0; k < blocks.size(); ++k) {
        if (k == middle && !halfway())
            return;
        const Block& b = blocks[k];
        const auto& data = sides[b.side].data;
        const size_t offset = std::min(data->size(), b.index * blockSize);
        const size_t length = std::min(blockSize, data->size() - offset);
        pushBytes(frozen, k * kBlockHeaderSize, kBlockHeaderSize);
        if (shortPayload && k == middle) {
            pushBytes(data, offset, length / 2);
            return;
        }
        pushBytes(data, offset, length);
    }
}

// A page segment that is already partly sent is removed as well, so the client may see a block end
// early and then the next reply.
void SimConnection::dropPageData() {
    std::erase_if(queue_, [](const Segment& s) { return s.pageData; });
}

// Clears whatever needs no action by the transport from the head. A jam is applied to the scanner
// at this point, once the bytes before it are consumed, while a stall or hang-up stays for hold()
// to report.
void SimConnection::settle() {
    while (!queue_.empty()) {
        Segment& front = queue_.front();
        if (front.kind == SegmentKind::Bytes && front.length == 0) {
            popFront();
        } else if (front.kind == SegmentKind::Jam) {
            popFront();
            scanner_.applyJam();
        } else {
            break;
        }
    }
}

// Returns 0 both for an empty queue and for a hold at the head; hold() tells them apart. The bytes
// stay queued until consume() is called.
size_t SimConnection::pending(std::span<const uint8_t>* spans, size_t maxSpans) {
    settle();
    size_t count = 0;
    for (const Segment& segment : queue_) {
        if (count == maxSpans || segment.kind != SegmentKind::Bytes)
            break;
        if (segment.length == 0)
            continue;
        spans[count++] = {segment.data->data() + segment.offset, segment.length};
    }
    return count;
}

size_t SimConnection::pendingBytes() {
    settle();
    size_t total = 0;
    for (const Segment& segment : queue_) {
        if (segment.kind != SegmentKind::Bytes)
            break;
        total += segment.length;
    }
    return total;
}

// Does not cross a hold; a count beyond the bytes before it is ignored. The final settle() applies
// a jam that directly follows the last byte sent.
void SimConnection::consume(size_t bytes) {
    while (bytes > 0 && !queue_.empty() && queue_.front().kind == SegmentKind::Bytes) {
        Segment& front = queue_.front();
        const size_t take = std::min(bytes, front.length);
        front.offset += take;
        front.length -= take;
        bytes -= take;
        if (front.length == 0)
            popFront();
    }
    settle();
}

size_t SimConnection::read(uint8_t* buffer, size_t length) {
    size_t copied = 0;
    std::span<const uint8_t> spans[16];
    // Each round offers at most 16 spans, so a large read takes several. The result is short when
    // the queue runs empty or a hold is reached.
    while (copied < length) {
        const size_t count = pending(spans, 16);
        if (count == 0)
            break;
        size_t round = 0;
        for (size_t i = 0; i < count && copied + round < length; ++i) {
            const size_t take = std::min(spans[i].size(), length - copied - round);
            std::memcpy(buffer + copied + round, spans[i].data(), take);
            round += take;
        }
        consume(round);
        copied += round;
    }
    return copied;
}

SimHold SimConnection::hold() {
    settle();
    if (queue_.empty())
        return {};
    const Segment& front = queue_.front();
    if (front.kind == SegmentKind::Stall)
        return {SimHoldKind::Stall, front.seconds};
    if (front.kind == SegmentKind::Drop)
        return {SimHoldKind::Drop, 0};
    return {};
}

void SimConnection::releaseHold() {
    settle();
    // Does nothing if a cancel has removed the stall in the meantime. A hang-up is not released
    // here, so hold() goes on reporting it.
    if (!queue_.empty() && queue_.front().kind == SegmentKind::Stall)
        popFront();
    settle();
}

} // namespace rq
