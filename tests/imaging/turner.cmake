# Lossless JPEG quarter turns, checked against jpegtran.
rq_add_test(imaging_turner_test LABELS unit
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/JpegTurnerTest.cpp ${CMAKE_CURRENT_LIST_DIR}/JpegTestImages.cpp
            LIBS rq::imaging rq_test_readers)
