rq_add_test(storage_need_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StorageNeedTest.cpp
  LIBS rq::engine)
