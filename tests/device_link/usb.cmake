# USB transport and USB dispatch against the scripted USB host (tests/support), which only tests
# use; the discovery tests link it too.
add_library(rq_fake_usb STATIC ${PROJECT_SOURCE_DIR}/tests/support/FakeUsbBackend.cpp)
target_include_directories(rq_fake_usb PUBLIC ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(rq_fake_usb PUBLIC rq::device_link)

rq_add_test(usb_transport_test LABELS unit SOURCES UsbTransportTest.cpp LIBS rq_fake_usb TIMEOUT 120)
rq_add_test(usb_dispatch_test LABELS unit SOURCES UsbDispatchTest.cpp LIBS rq_fake_usb TIMEOUT 120)

# The simulated scanner behind the fake USB host, driven as a session drives the link.
add_library(rq_fake_usb_sim STATIC ${PROJECT_SOURCE_DIR}/tests/support/SimUsbFunction.cpp)
target_link_libraries(rq_fake_usb_sim PUBLIC rq_fake_usb rq::sim_model rq::ScanModel)
rq_add_test(usb_sim_conversation_test LABELS unit
            SOURCES UsbSimConversationTest.cpp ${PROJECT_SOURCE_DIR}/tests/sim/SimTestSupport.cpp
            LIBS rq_fake_usb_sim JPEG::JPEG TIMEOUT 120)
target_include_directories(usb_sim_conversation_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/sim)

# The libusb backend on devices emulated by umockdev; runs under umockdev-wrapper, whose preload
# library redirects /sys and /dev. The sanitizer runtime must not insist on coming first.
pkg_check_modules(UMOCKDEV QUIET IMPORTED_TARGET umockdev-1.0)
find_program(UMOCKDEV_WRAPPER umockdev-wrapper)
if(UMOCKDEV_FOUND AND UMOCKDEV_WRAPPER)
  add_executable(libusb_umockdev_test LibusbUmockdevTest.cpp)
  target_link_libraries(libusb_umockdev_test PRIVATE rq::device_link PkgConfig::UMOCKDEV
                        GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(libusb_umockdev_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME libusb_umockdev_test COMMAND ${UMOCKDEV_WRAPPER} $<TARGET_FILE:libusb_umockdev_test>)
  set_tests_properties(libusb_umockdev_test PROPERTIES LABELS unit TIMEOUT 60
                       ENVIRONMENT "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0")
endif()
