# USB probe against the scripted USB host (built by tests/device_link/usb.cmake), and the address
# query against a UDP stand-in on loopback.
rq_add_test(usb_probe_test LABELS unit SOURCES UsbProbeTest.cpp LIBS rq::discovery rq_fake_usb TIMEOUT 120)
rq_add_test(address_query_test LABELS link SOURCES AddressQueryTest.cpp LIBS rq::discovery TIMEOUT 120)
