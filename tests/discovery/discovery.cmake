# Scanner entry and network discovery.
rq_add_test(discovery_unit_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScannerEntryTest.cpp ${CMAKE_CURRENT_LIST_DIR}/DiscoveryAnswerTest.cpp
  LIBS rq::discovery)
rq_add_test(discovery_netns_test LABELS netns
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DiscoverPrintersNetnsTest.cpp
  LIBS rq::discovery)
