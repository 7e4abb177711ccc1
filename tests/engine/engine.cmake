# The scan engine: output naming as a unit, whole jobs against the simulated scanner (e2e).
rq_add_test(output_naming_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OutputNamingTest.cpp
  LIBS rq::engine)

add_library(rq_engine_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/EngineTestSupport.cpp)
target_link_libraries(rq_engine_test_support PUBLIC rq::engine rq_sim_model GTest::gtest rq_test_readers)
rq_add_test(scan_job_test LABELS e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScanJobTest.cpp
  LIBS rq_engine_test_support TIMEOUT 600)

# Pages scanned from the simulator collected into one document, fixed and saved.
rq_add_test(document_journey_test LABELS e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DocumentJourneyTest.cpp
  LIBS rq_engine_test_support TIMEOUT 300)
