rq_add_test(scan_request_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScanRequestTest.cpp
  LIBS rq::engine)
