rq_add_test(colour_match_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ColorMatchTest.cpp
  LIBS rq::imaging)
rq_add_test(image_transform_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImageTransformTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ImagerTest.cpp
  LIBS rq::imaging)
