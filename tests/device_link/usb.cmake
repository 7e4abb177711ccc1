# USB transport and USB dispatch against the scripted USB host (tests/support), which only tests
# use; the discovery tests link it too.
add_library(rq_fake_usb STATIC ${PROJECT_SOURCE_DIR}/tests/support/FakeUsbBackend.cpp)
target_include_directories(rq_fake_usb PUBLIC ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(rq_fake_usb PUBLIC rq::device_link)

rq_add_test(usb_transport_test LABELS unit SOURCES UsbTransportTest.cpp LIBS rq_fake_usb TIMEOUT 120)
