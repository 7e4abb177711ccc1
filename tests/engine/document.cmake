# Pages collected into one document: operations, the manifest, restoring after a crash, saving.
rq_add_test(collected_document_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CollectedDocumentTest.cpp
          ${PROJECT_SOURCE_DIR}/tests/imaging/JpegTestImages.cpp
  LIBS rq::engine rq_test_readers)
target_include_directories(collected_document_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/imaging)
