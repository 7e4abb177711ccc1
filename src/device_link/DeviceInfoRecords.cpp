/*
 * Builds the request and decodes the reply of the device-information exchange by copying bytes
 * through fixed-layout records, with zeros wherever the input falls short.
 */
#include "device_link/DeviceInfoRecords.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace rq {

NetworkID networkIDFromText(std::string_view text) {
    NetworkID id{};
    for (size_t i = 0; i < id.size() && i < text.size(); ++i)
        id[i] = static_cast<uint8_t>(text[i]);
    return id;
}

std::string networkIDText(const NetworkID& id) {
    // An ID with no zero byte, such as NETC, gives all four characters, because find then returns
    // the end.
    const auto end = std::find(id.begin(), id.end(), uint8_t(0));
    return std::string(id.begin(), end);
}

tagRequestDeviceInfo makeDeviceInfoRequest(const NetworkID& id, uint32_t timeStamp) {
    tagRequestDeviceInfo request{};
    std::memcpy(request.NetworkID, id.data(), id.size());
    request.PacketType = kDeviceInfoRequestType;
    request.TimeStamp = timeStamp;
    return request;
}

uint32_t currentTimeStamp() {
    return static_cast<uint32_t>(std::time(nullptr));
}

tagResponseDeviceInfo parseDeviceInfoReply(const uint8_t* data, size_t length) {
    tagResponseDeviceInfo reply{};
    // Bytes past the record size are ignored. A 12-byte datagram fills the fields up to TimeStamp
    // and leaves ModelName empty.
    if (data != nullptr)
        std::memcpy(&reply, data, std::min(length, sizeof reply));
    return reply;
}

std::string modelNameOf(const tagResponseDeviceInfo& reply) {
    const char* begin = reply.ModelName;
    const char* end = std::find(begin, begin + sizeof reply.ModelName, '\0');
    return std::string(begin, end);
}

} // namespace rq
