rq_add_test(session_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SessionTest.cpp
  LIBS rq::ScanModel)
