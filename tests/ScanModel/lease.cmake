# The device link's one-user-at-a-time rule.
rq_add_test(device_link_lease_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceLinkLeaseTest.cpp
  LIBS rq::ScanModel)
