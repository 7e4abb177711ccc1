# Device link: debug log and dispatch (unit), network transport over loopback sockets (link).
rq_add_test(debug_log_test LABELS unit SOURCES DebugLogTest.cpp LIBS rq::device_link TIMEOUT 60)
rq_add_test(network_transport_test LABELS link SOURCES NetworkTransportTest.cpp LIBS rq::device_link rq_test_support
            TIMEOUT 120)
rq_add_test(device_io_dispatch_test LABELS unit SOURCES DispatchTest.cpp LIBS rq::device_link TIMEOUT 60)
rq_add_test(net_dispatch_test LABELS link SOURCES NetDispatchTest.cpp LIBS rq::device_link rq_test_support TIMEOUT 120)
