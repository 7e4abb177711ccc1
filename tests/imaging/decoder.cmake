# The block-fed JPEG decoder.
rq_add_test(imaging_decoder_test LABELS unit
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/JpegDecoderTest.cpp ${CMAKE_CURRENT_LIST_DIR}/JpegTestImages.cpp
            LIBS rq::imaging)
