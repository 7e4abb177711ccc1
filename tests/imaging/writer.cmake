# The output file writer, checked with libjpeg, libtiff, tiffinfo, qpdf and pdfinfo.
find_package(TIFF REQUIRED)
rq_add_test(imaging_writer_test LABELS unit
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImageFormatConverterTest.cpp ${CMAKE_CURRENT_LIST_DIR}/JpegTestImages.cpp
            LIBS rq::imaging rq_test_readers)
