# The simulated scanner: its own record code against byte fixtures (nothing of the client linked),
# its model driven byte by byte, and its sockets driven by a small client of the tests' own
# (built with the client's records, so the two readings of the wire meet here). Pages are read
# back with libjpeg, independently of the project's decoder.
rq_add_test(sim_records_test LABELS unit
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimRecordsTest.cpp LIBS rq::sim_model)
rq_add_test(sim_model_test LABELS link
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimModelTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SimTestSupport.cpp
            LIBS rq::sim_model rq::ScanModel JPEG::JPEG)
rq_add_test(sim_server_test LABELS link
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimServerTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SimTestSupport.cpp
            LIBS rq::sim_model rq::ScanModel JPEG::JPEG)
target_compile_definitions(sim_server_test PRIVATE RQSCAN_SIM_EXECUTABLE="$<TARGET_FILE:rqscan-sim>")
add_dependencies(sim_server_test rqscan-sim)
rq_add_test(sim_discovery_netns_test LABELS netns
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimDiscoveryNetnsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SimTestSupport.cpp
            LIBS rq::sim_model rq::ScanModel JPEG::JPEG rq_test_readers TIMEOUT 60)
