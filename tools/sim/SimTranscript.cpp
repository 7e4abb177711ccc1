/*
 * Keeps a bounded log of received commands and turns each one into text. Records enter through
 * add() and leave as copies through commands(), so a caller can run describe() and hex() on them
 * without holding the log's lock. The records, the drop count and their changes are guarded by one
 * mutex that each log method takes for its whole body. The formatting methods read only their own
 * record.
 */
#include "sim/SimTranscript.h"

#include <cstdio>

namespace rq {

using namespace sim;

std::string SimCommand::name() const {
    if (channel == SimChannel::Information)
        return "DeviceInfo";
    switch (code) {
    case Get_Scanner_Status: return "Get_Scanner_Status";
    case Get_Scanner_Parameter: return "Get_Scanner_Parameter";
    case Set_Scanner_Parameter: return "Set_Scanner_Parameter";
    case Scanner_Start_Scan: return "Scanner_Start_Scan";
    case Set_Cancel_scan: return "Set_Cancel_scan";
    case Set_Job_Done: return "Set_Job_Done";
    case Set_Page_Done: return "Set_Page_Done";
    default: return "Unknown";
    }
}

// Builds the line piece by piece in one reused buffer. snprintf cuts a piece at 255 characters, so
// a very long peer or network ID shortens the line instead of overrunning the buffer.
std::string SimCommand::describe() const {
    std::string line;
    char buffer[256];
    if (channel == SimChannel::Information) {
        std::snprintf(buffer, sizeof buffer, "info %s: DeviceInfo %zu bytes id=\"%s\" type=%u stamp=%u", peer.c_str(),
                      raw.size(), networkID.c_str(), unsigned(code), unsigned(timeStamp));
        line = buffer;
    } else {
        std::snprintf(buffer, sizeof buffer, "conn %llu: %s (code %u, %zu bytes)", (unsigned long long)connection,
                      name().c_str(), unsigned(code), raw.size());
        line = buffer;
        if (hasSecondWord) {
            std::snprintf(buffer, sizeof buffer, " %s=%u", code == Get_Scanner_Status ? "stamp" : "job",
                          unsigned(secondWord));
            line += buffer;
        }
        if (paperSource != 0) {
            std::snprintf(buffer, sizeof buffer, " source=%d", paperSource);
            line += buffer;
        }
        if (parameters) {
            const ScanParameters& p = *parameters;
            std::snprintf(
                buffer, sizeof buffer, " source=%u mode=%u colour=%u res=%ux%u area=%u,%u %ux%u bpp=%u format=%u",
                unsigned(p.PaperSource), unsigned(p.ScanMode), unsigned(p.ColorMode), unsigned(p.XResolution),
                unsigned(p.YResolution), unsigned(p.XPosition), unsigned(p.YPosition), unsigned(p.WidthPixels),
                unsigned(p.HeightPixels), unsigned(p.BitsPerPixel), unsigned(p.DataFormat));
            line += buffer;
        }
    }
    line += accepted ? " -> " : " -> refused: ";
    // An empty note still gives an outcome: "ok" when accepted, "?" when refused without a reason.
    line += note.empty() ? (accepted ? "ok" : "?") : note;
    return line;
}

std::string SimCommand::hex() const {
    std::string text;
    char byte[4];
    for (size_t i = 0; i < raw.size(); ++i) {
        // The space goes before each byte but the first, so 01 AB prints as "01 ab" with no
        // trailing blank. Four chars hold the space, two digits and the terminator.
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", unsigned(raw[i]));
        text += byte;
    }
    return text;
}

// At least one slot, so add() never calls pop_front() on an empty deque.
SimTranscript::SimTranscript(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

void SimTranscript::add(SimCommand command) {
    std::lock_guard lock(mutex_);
    // With capacity 2, adding A, B, C leaves B, C and a drop count of 1.
    if (commands_.size() >= capacity_) {
        commands_.pop_front();
        ++dropped_;
    }
    commands_.push_back(std::move(command));
}

std::vector<SimCommand> SimTranscript::commands() const {
    std::lock_guard lock(mutex_);
    return {commands_.begin(), commands_.end()};
}

void SimTranscript::clear() {
    std::lock_guard lock(mutex_);
    commands_.clear();
    dropped_ = 0;
}

size_t SimTranscript::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

} // namespace rq
