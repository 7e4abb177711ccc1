rq_add_test(session_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SessionTest.cpp
  LIBS rq::ScanModel)

# The session against the simulated scanner over loopback, through the real network link.
rq_add_test(session_conversation_test LABELS link
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SessionConversationTest.cpp
  LIBS rq::ScanModel rq::sim_model rq_test_support TIMEOUT 120)
