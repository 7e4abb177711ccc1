# Scanner entry and network discovery.
rq_add_test(discovery_unit_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScannerEntryTest.cpp ${CMAKE_CURRENT_LIST_DIR}/DiscoveryAnswerTest.cpp
  LIBS rq::discovery)
rq_add_test(discovery_netns_test LABELS netns
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DiscoverPrintersNetnsTest.cpp
  LIBS rq::discovery GTest::gmock rq_test_support)
# The scanners in the namespaces are rqscan-sim processes.
target_compile_definitions(discovery_netns_test PRIVATE RQSCAN_SIM_PATH="$<TARGET_FILE:rqscan-sim>")
add_dependencies(discovery_netns_test rqscan-sim)
# The typed address of the selection dialog, queried against UDP stand-ins on loopback.
rq_add_test(typed_address_test LABELS link SOURCES ${CMAKE_CURRENT_LIST_DIR}/TypedAddressTest.cpp
  LIBS rq::discovery TIMEOUT 60)
