# The engine handing its rows to a consumer instead of files, against the simulated scanner.
rq_add_test(row_consumer_test LABELS link
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RowConsumerTest.cpp
  LIBS rq_engine_test_support TIMEOUT 300)
