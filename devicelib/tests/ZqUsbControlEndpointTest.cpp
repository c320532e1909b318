/*
 * Tests USB control access at three levels, almost entirely on a fake libusb: the endpoint that
 * opens a device and sends control transfers, the stream that cuts reads and writes into such
 * transfers, and the search for a DFU functional descriptor. A test attaches fake devices, scripts
 * the answers they give, runs the call and then compares the result code with the requests and
 * open resources the fake counted. Devices have to be attached before Open, because Open is what
 * looks for them. The last test goes to the system's own libusb and is skipped where that cannot
 * be initialised.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "FakeUsbLib.h"
#include "ScopedTimeScale.h"
#include "ZqControlRequestIoStream.h"
#include "ZqDeviceLibResult.h"
#include "ZqLibUsbControlEndpointItf.h"
#include "ZqUsbDfuDescriptor.h"

namespace {

using zqtest::FakeUsbDevice;
using zqtest::FakeUsbLib;

constexpr uint16_t kVendor = 0x1234;
constexpr uint16_t kProduct = 0x5678;

// The endpoint on the fake, bound to a record with the test IDs.
struct EndpointFixture {
    // Declared before the endpoint so that it is destroyed after it: the endpoint's destructor
    // still closes its context through this library.
    FakeUsbLib usb;
    ZqUsbTransport ids;
    // Holds the address of ids, so a copied fixture would still point at the IDs of the one it was
    // copied from.
    DeviceTransportDescriptor transport{kZqTransportUsb, &ids};
    ZqLibUsbControlEndpointItf endpoint{usb};

    EndpointFixture() {
        ids.vendorId = kVendor;
        ids.productId = kProduct;
        endpoint.SetTransport(&transport);
    }
    // Devices are listed in the order of these calls, which matters to tests with several matching
    // devices. Without an argument it adds one that matches the fixture's IDs and has no failure
    // set.
    void attach(FakeUsbDevice device = FakeUsbDevice(kVendor, kProduct)) {
        usb.addDevice(std::move(device));
    }
};

TEST(ZqUsbRequestType, BuildsTheRequestTypeByteFromItsThreeFields) {
    struct Case {
        uint32_t kind, direction, recipient;
        uint8_t expected;
    };
    // The direction is bit 7, the kind bits 5 and 6, the recipient the low bits. Class, device to
    // host, interface gives 0x20 + 0x80 + 0x01 = 0xA1. A value outside its field's known set
    // counts as 0 and does not spill into other bits: recipient 0x1F and kind 3 both give 0x00,
    // and direction 2 leaves bit 7 clear, so vendor to "other" is 0x43.
    const Case cases[] = {
        {kZqUsbRequestStandard, kZqUsbHostToDevice, kZqUsbRecipientDevice, 0x00},
        {kZqUsbRequestStandard, kZqUsbHostToDevice, kZqUsbRecipientInterface, 0x01},
        {kZqUsbRequestStandard, kZqUsbHostToDevice, kZqUsbRecipientEndpoint, 0x02},
        {kZqUsbRequestStandard, kZqUsbHostToDevice, kZqUsbRecipientOther, 0x03},
        {kZqUsbRequestStandard, kZqUsbHostToDevice, 4, 0x00},
        {kZqUsbRequestStandard, kZqUsbHostToDevice, 0x1F, 0x00},
        {kZqUsbRequestClass, kZqUsbHostToDevice, kZqUsbRecipientDevice, 0x20},
        {kZqUsbRequestVendor, kZqUsbHostToDevice, kZqUsbRecipientDevice, 0x40},
        {3, kZqUsbHostToDevice, kZqUsbRecipientDevice, 0x00},
        {kZqUsbRequestVendor, kZqUsbDeviceToHost, kZqUsbRecipientDevice, 0xC0},
        {kZqUsbRequestClass, kZqUsbDeviceToHost, kZqUsbRecipientInterface, 0xA1},
        {kZqUsbRequestVendor, 2, kZqUsbRecipientOther, 0x43},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZqUsbRequestType(c.kind, c.direction, c.recipient), c.expected)
            << "kind " << c.kind << " direction " << c.direction << " recipient " << c.recipient;
    }
}

TEST(ZqLibUsbControlEndpoint, ControlTransferOutcomesFollowTheRetryPolicy) {
    // Waits that follow the time scale shrink to nothing; one case below makes 3000 requests.
    zqtest::ScopedTimeScale noPauses(0);
    struct Case {
        const char* name;
        std::vector<int> script;
        // Optional because 0 is itself an answer, "zero bytes". When neither the script nor this
        // supplies an answer, the fake transfers the full length.
        std::optional<int> repeat;
        uint32_t length;
        int32_t expected;
        size_t requests;
        uint32_t lengthAfter;
    };
    // Thirty answers with a time-out at every third. The tenth time-out is request 30, so the case
    // that uses this shows that zero-byte answers in between do not reset the count of time-outs.
    // If they did, the script would run out and the next request would succeed.
    std::vector<int> spreadTimeouts;
    for (int i = 0; i < 10; ++i) {
        spreadTimeouts.insert(spreadTimeouts.end(), {0, 0, LIBUSB_ERROR_TIMEOUT});
    }
    // Only two outcomes are retried: zero bytes, up to 3000 requests, and a time-out, up to ten. A
    // short answer is a failure at once, but the caller still learns that 10 bytes came. Zero
    // bytes are a success when zero were asked for. A length of 0x10000 does not fit the 16-bit
    // length field, so it fails before any request goes out.
    const Case cases[] = {
        {"the full length", {}, {}, 64, 0, 1, 64},
        {"a short answer", {10}, {}, 64, kZqUsbNoDeviceOrTransferFailed, 1, 10},
        {"zero bytes, then the full length", {0, 0, 0}, {}, 64, 0, 4, 64},
        {"zero bytes every time", {}, 0, 64, kZqUsbNoDeviceOrTransferFailed, 3000, 0},
        {"zero bytes asked for and answered", {0}, {}, 0, 0, 1, 0},
        {"ten time-outs", {}, LIBUSB_ERROR_TIMEOUT, 64, kZqUsbNoDeviceOrTransferFailed, 10, 0},
        {"nine time-outs, then the full length",
         std::vector<int>(9, LIBUSB_ERROR_TIMEOUT),
         {},
         64,
         0,
         10,
         64},
        {"ten time-outs among zero-byte answers",
         spreadTimeouts,
         {},
         64,
         kZqUsbNoDeviceOrTransferFailed,
         30,
         0},
        {"libusb's other error", {LIBUSB_ERROR_OTHER}, {}, 64, kZqUsbOtherError, 1, 0},
        {"another libusb error", {LIBUSB_ERROR_PIPE}, {}, 64, kZqUsbNoDeviceOrTransferFailed, 1, 0},
        {"a length wLength cannot carry", {}, {}, 0x10000, kZqUsbNoDeviceOrTransferFailed, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so the request count starts at zero and no scripted answer
        // is left over from the case before.
        EndpointFixture f;
        f.attach();
        ASSERT_EQ(f.endpoint.Open(), 0);
        f.usb.scriptAnswers(c.script);
        if (c.repeat) {
            f.usb.repeatAnswer(*c.repeat);
        }
        std::vector<uint8_t> data(c.length);
        // Passed in as the length wanted and changed to the length transferred, hence the separate
        // copy of c.length.
        uint32_t length = c.length;
        EXPECT_EQ(
            f.endpoint.ControlTransfer(0x01, kZqUsbRequestVendor, kZqUsbDeviceToHost,
                                       kZqUsbRecipientDevice, 0x0102, 0x0304, data.data(), length),
            c.expected);
        EXPECT_EQ(f.usb.requests().size(), c.requests);
        EXPECT_EQ(length, c.lengthAfter);
        // A retry has to repeat the request unchanged, with the length first asked for and not the
        // count the last attempt returned. The distinct value and index would also show the two
        // being swapped.
        for (const zqtest::FakeUsbRequest& request : f.usb.requests()) {
            EXPECT_EQ(request.requestType, 0xC0);
            EXPECT_EQ(request.value, 0x0102);
            EXPECT_EQ(request.index, 0x0304);
            EXPECT_EQ(request.length, c.length);
            EXPECT_EQ(request.timeoutMs, kZqUsbControlTimeoutMs);
        }
    }
}

// The device is attached but not yet opened, so the refusals come from the missing Open and not
// from a missing device. The same reset succeeds once Open has run.
TEST(ZqLibUsbControlEndpoint, RefusesTransfersAndResetsWithoutAnOpenDevice) {
    EndpointFixture f;
    f.attach();
    uint8_t data[8] = {};
    uint32_t length = sizeof data;
    EXPECT_EQ(f.endpoint.ControlTransfer(0x68, kZqUsbRequestVendor, kZqUsbHostToDevice,
                                         kZqUsbRecipientDevice, 0, 0, data, length),
              kZqUsbNoDeviceOrTransferFailed);
    EXPECT_EQ(f.endpoint.ResetDevice(), kZqUsbNoDeviceOrTransferFailed);
    EXPECT_TRUE(f.usb.requests().empty());

    ASSERT_EQ(f.endpoint.Open(), 0);
    EXPECT_EQ(f.endpoint.ResetDevice(), 0);
    EXPECT_EQ(f.usb.resets(), 1);
}

// Passing over a device takes either a different ID or a descriptor that cannot be read; neither
// ends the search. The last device would make Open fail if it were tried, so success also shows
// that the search stops at the first match.
TEST(ZqLibUsbControlEndpoint, OpenClaimsInterfaceZeroOfTheFirstMatchingDevice) {
    EndpointFixture f;
    f.attach(FakeUsbDevice(kVendor, 0x9999));  // other product
    f.attach(FakeUsbDevice(kVendor, kProduct).failDescriptor(LIBUSB_ERROR_IO));
    f.attach();  // the one opened
    f.attach(FakeUsbDevice(kVendor, kProduct).failOpen(LIBUSB_ERROR_ACCESS));
    // The IDs come from the transport record, so they are known before Open.
    EXPECT_EQ(f.endpoint.GetVendorId(), kVendor);
    EXPECT_EQ(f.endpoint.GetProductId(), kProduct);
    ASSERT_EQ(f.endpoint.Open(), 0);
    EXPECT_TRUE(f.endpoint.IsOpen());
    EXPECT_EQ(f.usb.openContexts(), 1);
    EXPECT_EQ(f.usb.openHandles(), 1);
    EXPECT_EQ(f.usb.claimedInterfaces(), 1);
    EXPECT_EQ(f.usb.openLists(), 0);
    EXPECT_EQ(f.usb.deviceReferences(), 1);  // the handle's own

    // Without the close, the second Open would leave two contexts counted here.
    EXPECT_EQ(f.endpoint.Open(), 0);  // reopening closes first
    EXPECT_EQ(f.usb.openContexts(), 1);
    EXPECT_EQ(f.endpoint.Close(), 0);
    EXPECT_FALSE(f.endpoint.IsOpen());
    EXPECT_TRUE(f.usb.nothingOpen());
}

// Each case stops Open at a later step, and whatever the earlier steps acquired has to be given
// back. A refused claim, for example, comes when the handle is already open.
TEST(ZqLibUsbControlEndpoint, AFailedOpenLeavesNothingOpen) {
    struct Case {
        const char* name;
        std::vector<FakeUsbDevice> devices;
        int listError;
        int32_t expected;
    };
    // Failures while looking for the device all end in the one "no device" code, even when the
    // list itself fails with LIBUSB_ERROR_NO_MEM. Errors from opening and claiming reach the
    // caller as libusb gave them. In the first case each device matches one of the two IDs, which
    // is not enough.
    const Case cases[] = {
        {"no device with the IDs",
         {FakeUsbDevice(kVendor, 0x0001), FakeUsbDevice(0x0001, kProduct)},
         0,
         kZqUsbNoDeviceOrTransferFailed},
        {"an empty list", {}, 0, kZqUsbNoDeviceOrTransferFailed},
        {"a list that fails",
         {FakeUsbDevice(kVendor, kProduct)},
         LIBUSB_ERROR_NO_MEM,
         kZqUsbNoDeviceOrTransferFailed},
        {"open refused for lack of permission",
         {FakeUsbDevice(kVendor, kProduct).failOpen(LIBUSB_ERROR_ACCESS)},
         0,
         LIBUSB_ERROR_ACCESS},
        {"claim refused",
         {FakeUsbDevice(kVendor, kProduct).failClaim(LIBUSB_ERROR_BUSY)},
         0,
         LIBUSB_ERROR_BUSY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndpointFixture f;
        for (const FakeUsbDevice& device : c.devices) {
            f.attach(device);
        }
        if (c.listError != 0) {
            f.usb.setDeviceListError(c.listError);
        }
        EXPECT_EQ(f.endpoint.Open(), c.expected);
        EXPECT_FALSE(f.endpoint.IsOpen());
        EXPECT_TRUE(f.usb.nothingOpen())
            << "contexts " << f.usb.openContexts() << " handles " << f.usb.openHandles()
            << " references " << f.usb.deviceReferences() << " misuses " << f.usb.misuses();
    }

    // A failed initialisation also keeps its libusb code.
    EndpointFixture initFails;
    initFails.usb.setInitResult(LIBUSB_ERROR_NO_MEM);
    EXPECT_EQ(initFails.endpoint.Open(), LIBUSB_ERROR_NO_MEM);
    EXPECT_TRUE(initFails.usb.nothingOpen());
}

// Open answers 0 here although no device is open, so a caller has to ask IsOpen before relying on
// a handle.
TEST(ZqLibUsbControlEndpoint, OpenWithoutATransportLooksForNothing) {
    FakeUsbLib usb;
    usb.addDevice(FakeUsbDevice(kVendor, kProduct));
    {
        ZqLibUsbControlEndpointItf endpoint(usb);
        EXPECT_EQ(endpoint.GetVendorId(), 0);
        EXPECT_EQ(endpoint.Open(), 0);
        EXPECT_FALSE(endpoint.IsOpen());
        EXPECT_EQ(usb.openHandles(), 0);
    }
    EXPECT_TRUE(usb.nothingOpen());  // the destructor closed the context
}

// The stream on an opened endpoint over the fake.
struct StreamFixture : EndpointFixture {
    // A derived member is destroyed before the base's members, so the stream goes while the
    // endpoint it was given still exists.
    ZqControlRequestIoStream stream;
    // EXPECT and not ASSERT, since gtest's ASSERT macros return from the function and cannot be
    // used in a constructor. A failed step here is reported, but the test body still runs.
    StreamFixture() {
        attach();
        EXPECT_EQ(endpoint.Open(), 0);
        EXPECT_EQ(stream.Init(&endpoint), 0);
    }
};

// Bytes 1, 2, 3 and so on. Up to 255 of them are distinct and none is 0, so a chunk out of place
// or a byte never written to a zeroed buffer shows up in a comparison.
std::vector<uint8_t> counting(size_t count) {
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), uint8_t{1});
    return bytes;
}

// 150 bytes make requests of 64, 64 and 22. Value and index stay 0 in all three, so the offset is
// not sent: the chunks are told apart by their order alone.
TEST(ZqControlRequestIoStream, ReadsAndWritesInVendorRequestsOfAtMost64Bytes) {
    struct Case {
        uint32_t direction;
        uint8_t requestType;
    };
    for (const Case& c : {Case{kZqUsbDeviceToHost, 0xC0}, Case{kZqUsbHostToDevice, 0x40}}) {
        SCOPED_TRACE(c.requestType);
        StreamFixture f;
        const std::vector<uint8_t> bytes = counting(150);
        std::vector<uint8_t> buffer(150);
        if (c.direction == kZqUsbDeviceToHost) {
            f.usb.setDeviceBytes(bytes);
            EXPECT_EQ(f.stream.Read(buffer.data(), 150), 0);
            EXPECT_EQ(buffer, bytes);
        } else {
            EXPECT_EQ(f.stream.Write(bytes.data(), 150), 0);
        }
        const auto& requests = f.usb.requests();
        ASSERT_EQ(requests.size(), 3u);
        const uint16_t lengths[] = {64, 64, 22};
        std::vector<uint8_t> sent;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(requests[i].requestType, c.requestType);
            EXPECT_EQ(requests[i].request, 0x68);
            EXPECT_EQ(requests[i].value, 0);
            EXPECT_EQ(requests[i].index, 0);
            EXPECT_EQ(requests[i].length, lengths[i]);
            sent.insert(sent.end(), requests[i].sent.begin(), requests[i].sent.end());
        }
        if (c.direction == kZqUsbHostToDevice) {
            EXPECT_EQ(sent, bytes);
        }
    }
}

TEST(ZqControlRequestIoStream, StopsAtTheFirstFailingChunkWithItsCode) {
    StreamFixture f;
    // Enough for the first chunk only; the script makes the second request fail.
    f.usb.setDeviceBytes(counting(64));
    f.usb.scriptAnswers({64, LIBUSB_ERROR_OTHER});
    std::vector<uint8_t> buffer(150, 0xEE);
    EXPECT_EQ(f.stream.Read(buffer.data(), 150), kZqUsbOtherError);
    // Two requests and not three: the last 22 bytes are never asked for. The first chunk stays in
    // the buffer, and the fill value at index 64 shows that the failed chunk wrote nothing at its
    // start.
    ASSERT_EQ(f.usb.requests().size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 64), counting(64));
    EXPECT_EQ(buffer[64], 0xEE);
}

TEST(ZqControlRequestIoStream, EmptyTransfersSeekAndTell) {
    StreamFixture f;
    uint8_t byte = 0;
    // An empty read or write succeeds without a request, unlike ControlTransfer on the endpoint,
    // which does send one for length 0.
    EXPECT_EQ(f.stream.Read(&byte, 0), 0);
    EXPECT_EQ(f.stream.Write(&byte, 0), 0);
    EXPECT_TRUE(f.usb.requests().empty());
    EXPECT_EQ(f.stream.Seek(10, 0), kZqDeviceNotSupported);
    EXPECT_EQ(f.stream.Tell(0), 0);
    EXPECT_EQ(f.stream.Open(), 0);
    EXPECT_EQ(f.stream.Close(), 0);

    // Never given an endpoint through Init, so a read has to answer with an error code.
    ZqControlRequestIoStream unbound;
    EXPECT_EQ(unbound.Read(&byte, 1), kZqUsbNoDeviceOrTransferFailed);
}

// DFU functional descriptor of 9 bytes, and one longer than 9 of which only 9 are copied.
const std::vector<uint8_t> kFunctional = {0x09, 0x21, 0x0B, 0xFF, 0x00, 0x00, 0x08, 0x10, 0x01};
// The first byte says 12. The copy keeps that stated length even though it ends after nine bytes,
// with the value 7.
const std::vector<uint8_t> kLongFunctional = {0x0C, 0x21, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
// Another class-specific descriptor that comes first.
const std::vector<uint8_t> kOther = {0x05, 0x24, 0x00, 0x10, 0x01};

// Descriptors lie back to back without separators; the length in each one's first byte leads to
// the next.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(ZqUsbReadDfuDescriptor, SearchesConfigurationsThenDfuAlternateSettings) {
    using zqtest::FakeUsbAltSetting;
    using zqtest::FakeUsbConfiguration;
    struct Case {
        const char* name;
        std::vector<FakeUsbConfiguration> configurations;
        int32_t expected;
        std::vector<uint8_t> functional;
    };
    // Class 0xFE with subclass 0x01 marks a DFU interface. The audio setting has the same subclass
    // and the same extra bytes, so the class alone has to rule it out.
    const FakeUsbAltSetting dfuSetting{0xFE, 0x01, kFunctional};
    const FakeUsbAltSetting audioSetting{0x01, 0x01, kFunctional};
    // The walk goes from descriptor to descriptor by length: kOther has 5 bytes, so the next one
    // starts at offset 5, where type 0x21 is found. A length of 0 would never advance and a length
    // of 1 does not even cover the type byte, so both end the walk, as does a length of 9 with 3
    // bytes left. A configuration without the descriptor lets the search go on to the next, but
    // one that cannot be read ends it with its error.
    const Case cases[] = {
        {"in the configuration's extra bytes",
         {{0, concat({kOther, kFunctional}), {}}},
         0,
         kFunctional},
        {"only in a DFU alternate setting",
         {{0, kOther, {{{0x03, 0x00, {}}, dfuSetting}}}},
         0,
         kFunctional},
        {"only in a setting of another class",
         {{0, {}, {{audioSetting}}}},
         kZqUsbNoDfuDescriptor,
         {}},
        {"absent from configuration 0, present in 1",
         {{0, kOther, {}}, {0, kFunctional, {}}},
         0,
         kFunctional},
        {"nowhere", {{0, kOther, {}}, {0, {}, {}}}, kZqUsbNoDfuDescriptor, {}},
        {"no configuration at all", {}, kZqUsbNoDfuDescriptor, {}},
        {"a configuration that does not read",
         {{LIBUSB_ERROR_IO, {}, {}}, {0, kFunctional, {}}},
         LIBUSB_ERROR_IO,
         {}},
        {"longer than 9 bytes", {{0, kLongFunctional, {}}}, 0, {0x0C, 0x21, 1, 2, 3, 4, 5, 6, 7}},
        {"a length of 0 ends the walk",
         {{0, concat({{0x00, 0x24}, kFunctional}), {}}},
         kZqUsbNoDfuDescriptor,
         {}},
        {"a length of 1 ends the walk",
         {{0, concat({{0x01, 0x24}, kFunctional}), {}}},
         kZqUsbNoDfuDescriptor,
         {}},
        {"a length past the end ends the walk",
         {{0, concat({kOther, {0x09, 0x21, 0x0B}}), {}}},
         kZqUsbNoDfuDescriptor,
         {}},
        {"a single trailing byte", {{0, concat({kOther, {0x21}}), {}}}, kZqUsbNoDfuDescriptor, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUsbLib usb;
        // A device with other IDs comes first, so taking simply the first in the list would fail
        // the ID checks below.
        usb.addDevice(FakeUsbDevice(0x0001, 0x0002));
        FakeUsbDevice device(kVendor, kProduct);
        device.configurations = c.configurations;
        usb.addDevice(device);
        ZqUsbTransport ids;
        ids.vendorId = kVendor;
        ids.productId = kProduct;
        libusb_device_descriptor deviceDescriptor{};
        uint8_t functional[kZqDfuFunctionalDescriptorSize] = {};
        EXPECT_EQ(ZqUsbReadDfuDescriptor(ids, deviceDescriptor, functional, usb), c.expected);
        // The device descriptor is filled in even when the search for the functional one fails.
        EXPECT_EQ(deviceDescriptor.idVendor, kVendor);
        EXPECT_EQ(deviceDescriptor.idProduct, kProduct);
        if (c.expected == 0) {
            EXPECT_EQ(std::vector<uint8_t>(functional, functional + sizeof functional),
                      c.functional);
        }
        EXPECT_TRUE(usb.nothingOpen());
    }
}

TEST(ZqUsbReadDfuDescriptor, AnswersNoDeviceWhenNoneHasTheIds) {
    ZqUsbTransport ids;
    ids.vendorId = kVendor;
    ids.productId = kProduct;
    libusb_device_descriptor deviceDescriptor{};
    uint8_t functional[kZqDfuFunctionalDescriptorSize] = {};
    // An empty list and a list with only the vendor matching give the same code.
    for (bool empty : {true, false}) {
        FakeUsbLib usb;
        if (!empty) {
            usb.addDevice(FakeUsbDevice(kVendor, 0x0001));
        }
        EXPECT_EQ(ZqUsbReadDfuDescriptor(ids, deviceDescriptor, functional, usb),
                  kZqUsbNoDeviceOrTransferFailed);
        EXPECT_TRUE(usb.nothingOpen());
    }
}

TEST(ZqLibUsbControlEndpoint, OnTheSystemsLibusbAbsentIdsAreNotFound) {
    libusb_context* probe = nullptr;
    // Tried separately first: where libusb cannot start, Open would return that error and not the
    // "no device" code expected below.
    const int initResult = libusb_init(&probe);
    if (initResult < 0) {
        GTEST_SKIP() << "libusb_init fails here: " << libusb_error_name(initResult);
    }
    libusb_exit(probe);
    // Vendor ID 0 is reserved by the USB standard, so no attached device answers to it.
    ZqUsbTransport ids;
    ids.vendorId = 0x0000;
    ids.productId = 0x0000;
    DeviceTransportDescriptor transport{kZqTransportUsb, &ids};
    // Built without a library argument, unlike the endpoints above, so it works on the system's
    // libusb; the descriptor search below leaves the argument out likewise.
    ZqLibUsbControlEndpointItf endpoint;
    endpoint.SetTransport(&transport);
    EXPECT_EQ(endpoint.Open(), kZqUsbNoDeviceOrTransferFailed);
    EXPECT_FALSE(endpoint.IsOpen());
    libusb_device_descriptor deviceDescriptor{};
    uint8_t functional[kZqDfuFunctionalDescriptorSize] = {};
    EXPECT_EQ(ZqUsbReadDfuDescriptor(ids, deviceDescriptor, functional),
              kZqUsbNoDeviceOrTransferFailed);
}

}  // namespace
