/*
 * Implements the USB host interface on one libusb context shared by the process. Enumeration walks
 * the device list and builds an object per interface, which holds its own device reference and a
 * copy of the endpoint data, so it outlives the list it came from. openSeize has to succeed before
 * transfers, control requests or stall clearing, which otherwise return kUsbNotOpen. Endpoints are
 * addressed by pipe number: 0 is the control pipe, and 1 upward index the copied endpoints.
 */
#include <libusb.h>

#include <algorithm>
#include <climits>

#include "device_link/DebugLog.h"
#include "device_link/UsbBackend.h"

// The USB host operations over libusb-1.0. A device handle exists only while an interface is open;
// enumeration reads descriptors without opening anything.

namespace rq {

namespace {

// Codes without a case of their own, LIBUSB_ERROR_IO among them, become kUsbError, so the exact
// cause does not reach the caller.
uint32_t resultOf(int libusbError) {
    switch (libusbError) {
    case LIBUSB_SUCCESS: return kUsbSuccess;
    case LIBUSB_ERROR_INVALID_PARAM: return kUsbBadArgument;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND: return kUsbNoDevice;
    case LIBUSB_ERROR_BUSY: return kUsbExclusiveAccess;
    case LIBUSB_ERROR_TIMEOUT: return kUsbTransactionTimeout;
    case LIBUSB_ERROR_PIPE: return kUsbPipeStalled;
    case LIBUSB_ERROR_OVERFLOW: return kUsbOverrun;
    case LIBUSB_ERROR_NO_MEM: return kUsbNoMemory;
    default: return kUsbError;
    }
}

// Copied from the endpoint descriptor, because the descriptor is freed at the end of enumeration.
struct Endpoint {
    uint8_t address = 0;
    uint8_t attributes = 0;
    uint16_t maxPacketSize = 0;
};

// The location is built from the bus number and the chain of hub ports. When libusb cannot give
// the ports it returns a negative count, which is passed on as 0, leaving the bus number alone.
uint32_t locationOf(libusb_device* device) {
    uint8_t ports[8] = {};
    const int count = libusb_get_port_numbers(device, ports, int(sizeof ports));
    return makeLocationID(libusb_get_bus_number(device), ports, count < 0 ? 0 : count);
}

// Thread contract: thread-bound.
class LibusbInterface final : public UsbInterface {
public:
    // Endpoints are stored in descriptor order, and that order fixes the pipe numbers: the first
    // one becomes pipe 1. The device reference taken here is given back in the destructor.
    LibusbInterface(libusb_device* device, const libusb_device_descriptor& descriptor,
                    const libusb_interface_descriptor& interface)
        : m_device(libusb_ref_device(device)),
          m_vendorID(descriptor.idVendor),
          m_productID(descriptor.idProduct),
          m_locationID(locationOf(device)),
          m_interfaceNumber(interface.bInterfaceNumber) {
        for (int i = 0; i < interface.bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& e = interface.endpoint[i];
            m_endpoints.push_back({e.bEndpointAddress, e.bmAttributes, e.wMaxPacketSize});
        }
        m_controlPacketSize = descriptor.bMaxPacketSize0;
    }

    // The handle is closed while the device reference is still held.
    ~LibusbInterface() override {
        close();
        libusb_unref_device(m_device);
    }

    uint16_t vendorID() const override { return m_vendorID; }
    uint16_t productID() const override { return m_productID; }
    uint32_t locationID() const override { return m_locationID; }
    uint8_t interfaceNumber() const override { return m_interfaceNumber; }

    // Opening again while open succeeds without doing anything. Otherwise the steps are open,
    // detach a kernel driver, claim; a failure to open or claim leaves no handle behind.
    uint32_t openSeize() override {
        if (m_handle != nullptr)
            return kUsbSuccess;
        int rc = libusb_open(m_device, &m_handle);
        if (rc != LIBUSB_SUCCESS) {
            writeDebugLog("libusb open failed: %s", libusb_error_name(rc));
            m_handle = nullptr;
            return rc == LIBUSB_ERROR_ACCESS ? kUsbError : resultOf(rc);
        }
        // An interface bound to a kernel driver cannot be claimed, so the driver is detached
        // first. A failed detach is only logged, since the claim below decides the outcome.
        if (libusb_kernel_driver_active(m_handle, m_interfaceNumber) == 1) {
            rc = libusb_detach_kernel_driver(m_handle, m_interfaceNumber);
            if (rc == LIBUSB_SUCCESS)
                m_detachedKernelDriver = true;
            else
                writeDebugLog("libusb detach kernel driver failed: %s", libusb_error_name(rc));
        }
        rc = libusb_claim_interface(m_handle, m_interfaceNumber);
        if (rc != LIBUSB_SUCCESS) {
            writeDebugLog("libusb claim interface failed: %s", libusb_error_name(rc));
            // This also gives the interface back to a kernel driver detached above, which is why a
            // failed claim must not just drop the handle.
            closeHandle();
            return resultOf(rc);
        }
        m_claimed = true;
        return kUsbSuccess;
    }

    uint32_t close() override {
        if (m_handle == nullptr)
            return kUsbNotOpen;
        closeHandle();
        return kUsbSuccess;
    }

    uint32_t numEndpoints(uint8_t& count) override {
        // Capped at 254, so an 8-bit loop running up to and including count still ends.
        count = uint8_t(std::min<size_t>(m_endpoints.size(), UINT8_MAX - 1));
        return kUsbSuccess;
    }

    // Answers from the copied descriptors, so it works without an open handle. Address 0x81 with
    // attributes 0x02 reads as an IN bulk pipe with endpoint number 1, and a wMaxPacketSize of
    // 0x1400 gives 1024 bytes.
    uint32_t getPipeProperties(uint8_t pipe, UsbPipeProperties& properties) override {
        if (pipe == 0) {
            properties = {kUsbAnyDirection, 0, kUsbControl, m_controlPacketSize};
            return kUsbSuccess;
        }
        const Endpoint* e = endpointOf(pipe);
        if (e == nullptr)
            return kUsbBadArgument;
        properties.direction = (e->address & LIBUSB_ENDPOINT_IN) ? kUsbIn : kUsbOut;
        properties.endpointNumber = e->address & 0x0F;
        properties.transferType = e->attributes & 0x03;
        // Bits 11-12 of wMaxPacketSize count extra transactions per microframe, not bytes.
        properties.maxPacketSize = e->maxPacketSize & 0x07FF;
        return kUsbSuccess;
    }

    // No request goes to the device: the answer rests on the open handle and the pipe number.
    uint32_t getPipeStatus(uint8_t pipe) override {
        if (m_handle == nullptr)
            return kUsbNotOpen;
        return pipe == 0 || endpointOf(pipe) != nullptr ? kUsbSuccess : kUsbBadArgument;
    }

    uint32_t readPipeTO(uint8_t pipe, void* buffer, uint32_t& size, uint32_t noDataTimeout,
                        uint32_t completionTimeout) override {
        // libusb takes a single time-out per transfer, so the longer one applies: 5000 and 30000
        // wait up to 30000 ms. Two zeros mean no limit.
        return bulkOrInterrupt(pipe, LIBUSB_ENDPOINT_IN, buffer, size, std::max(noDataTimeout, completionTimeout));
    }

    uint32_t writePipeTO(uint8_t pipe, const void* buffer, uint32_t size, uint32_t noDataTimeout,
                         uint32_t completionTimeout) override {
        uint32_t moved = size;
        const uint32_t rc = bulkOrInterrupt(pipe, LIBUSB_ENDPOINT_OUT, const_cast<void*>(buffer), moved,
                                            std::max(noDataTimeout, completionTimeout));
        // A transfer that ended without an error but moved fewer bytes than asked is still a
        // failed write.
        if (rc == kUsbSuccess && moved != size)
            return kUsbError;
        return rc;
    }

    uint32_t readPipe(uint8_t pipe, void* buffer, uint32_t& size, uint32_t timeout) override {
        return bulkOrInterrupt(pipe, LIBUSB_ENDPOINT_IN, buffer, size, timeout);
    }

    uint32_t controlRequest(UsbDeviceRequest& request, uint32_t timeout) override {
        // Cleared before the checks, so a failed request never shows an earlier count. A short
        // answer is a success: 12 bytes for a wLength of 80 set wLenDone to 12.
        request.wLenDone = 0;
        if (m_handle == nullptr)
            return kUsbNotOpen;
        if (request.wLength > 0 && request.pData == nullptr)
            return kUsbBadArgument;
        const int rc = libusb_control_transfer(m_handle, request.bmRequestType, request.bRequest, request.wValue,
                                               request.wIndex, static_cast<unsigned char*>(request.pData),
                                               request.wLength, timeout);
        if (rc < 0)
            return resultOf(rc);
        request.wLenDone = uint32_t(rc);
        return kUsbSuccess;
    }

    uint32_t clearPipeStall(uint8_t pipe) override { return clearHalt(pipe); }
    uint32_t clearPipeStallBothEnds(uint8_t pipe) override { return clearHalt(pipe); }

private:
    const Endpoint* endpointOf(uint8_t pipe) const {
        // Pipe 0 gives null, which keeps bulk transfers and stall clearing off the control pipe.
        // The pointer stays valid because the vector does not change after construction.
        return pipe >= 1 && pipe <= m_endpoints.size() ? &m_endpoints[pipe - 1] : nullptr;
    }

    // On entry size is the number of bytes wanted, on return the number moved; it is 0 when a
    // check fails. If 64 of 512 bytes arrive before the time-out, a read returns success with size
    // 64, while a write that moved 64 returns kUsbTransactionTimeout.
    uint32_t bulkOrInterrupt(uint8_t pipe, uint8_t direction, void* buffer, uint32_t& size, uint32_t timeout) {
        const uint32_t wanted = size;
        size = 0;
        if (m_handle == nullptr)
            return kUsbNotOpen;
        const Endpoint* e = endpointOf(pipe);
        // libusb takes the direction from the endpoint address, so a read on an OUT endpoint has
        // to be refused here. The length limit is there because libusb takes an int.
        if (e == nullptr || (e->address & LIBUSB_ENDPOINT_IN) != direction || (wanted > 0 && buffer == nullptr) ||
            wanted > uint32_t(INT_MAX))
            return kUsbBadArgument;
        int moved = 0;
        const bool interrupt = (e->attributes & 0x03) == LIBUSB_TRANSFER_TYPE_INTERRUPT;
        auto* bytes = static_cast<unsigned char*>(buffer);
        const int rc = interrupt ? libusb_interrupt_transfer(m_handle, e->address, bytes, int(wanted), &moved, timeout)
                                 : libusb_bulk_transfer(m_handle, e->address, bytes, int(wanted), &moved, timeout);
        size = moved > 0 ? uint32_t(moved) : 0;
        // Bytes that arrived before a read timed out are data, not a failure.
        if (rc == LIBUSB_ERROR_TIMEOUT && direction == LIBUSB_ENDPOINT_IN && size > 0)
            return kUsbSuccess;
        return resultOf(rc);
    }

    uint32_t clearHalt(uint8_t pipe) {
        if (m_handle == nullptr)
            return kUsbNotOpen;
        const Endpoint* e = endpointOf(pipe);
        if (e == nullptr)
            return kUsbBadArgument;
        return resultOf(libusb_clear_halt(m_handle, e->address));
    }

    // The order matters: the interface is released before the kernel driver is attached, since a
    // claimed interface cannot be bound, and the handle goes last because both calls need it.
    // Calling it again does nothing.
    void closeHandle() {
        if (m_handle == nullptr)
            return;
        if (m_claimed)
            libusb_release_interface(m_handle, m_interfaceNumber);
        if (m_detachedKernelDriver)
            libusb_attach_kernel_driver(m_handle, m_interfaceNumber);
        m_claimed = false;
        m_detachedKernelDriver = false;
        libusb_close(m_handle);
        m_handle = nullptr;
    }

    libusb_device* m_device;
    libusb_device_handle* m_handle = nullptr;
    bool m_claimed = false;
    // Set only when this object did the detaching, so closing does not attach a driver that was
    // not bound before.
    bool m_detachedKernelDriver = false;
    uint16_t m_vendorID;
    uint16_t m_productID;
    uint32_t m_locationID;
    uint8_t m_interfaceNumber;
    uint16_t m_controlPacketSize = 0;
    std::vector<Endpoint> m_endpoints;
};

// Thread contract: thread-bound.
class LibusbBackend final : public UsbBackend {
public:
    // When libusb cannot start, the context stays null and both enumerations return false.
    LibusbBackend() {
        const int rc = libusb_init(&m_context);
        if (rc != LIBUSB_SUCCESS) {
            writeDebugLog("libusb init failed: %s", libusb_error_name(rc));
            m_context = nullptr;
        }
    }
    ~LibusbBackend() override {
        if (m_context != nullptr)
            libusb_exit(m_context);
    }

    // False means the device list could not be read; true with an empty vector means that no
    // device was found.
    bool enumerateDevices(std::vector<UsbDeviceInfo>& devices) override {
        devices.clear();
        return forEachDevice([&](libusb_device* device, const libusb_device_descriptor& d) {
            devices.push_back({d.idVendor, d.idProduct, locationOf(device)});
        });
    }

    bool enumerateInterfaces(std::vector<std::unique_ptr<UsbInterface>>& interfaces) override {
        interfaces.clear();
        return forEachDevice([&](libusb_device* device, const libusb_device_descriptor& d) {
            libusb_config_descriptor* config = nullptr;
            // A device without a readable active configuration is skipped, and the walk goes on
            // with the next one.
            if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS)
                return;
            for (int i = 0; i < config->bNumInterfaces; ++i) {
                const libusb_interface& interface = config->interface[i];
                // Only the first alternate setting is used, so its endpoints define the pipe
                // numbers.
                if (interface.num_altsetting > 0)
                    interfaces.push_back(std::make_unique<LibusbInterface>(device, d, interface.altsetting[0]));
            }
            libusb_free_config_descriptor(config);
        });
    }

private:
    // Calls visit for each device whose descriptor can be read. The device pointer is good only
    // during the call unless visit takes its own reference, as LibusbInterface does.
    template <typename Visit>
    bool forEachDevice(Visit visit) {
        if (m_context == nullptr)
            return false;
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(m_context, &list);
        if (count < 0)
            return false;
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(list[i], &descriptor) == LIBUSB_SUCCESS)
                visit(list[i], descriptor);
        }
        // The 1 also drops the references held by the list.
        libusb_free_device_list(list, 1);
        return true;
    }

    libusb_context* m_context = nullptr;
};

} // namespace

// The context is created on the first call. A failed start is not tried again, because the same
// object is returned from then on.
UsbBackend& libusbBackend() {
    // Never destroyed: an open link may still hold libusb devices while statics are torn down.
    static auto* backend = new LibusbBackend;
    return *backend;
}

} // namespace rq
