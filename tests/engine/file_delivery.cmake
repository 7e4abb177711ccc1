# Delivery of finished files. The test builds the delivery code itself, with a step hook the
# shipped libraries do not have, so that a child process can be killed between any two steps.
rq_add_test(file_delivery_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileDeliveryTest.cpp
          ${PROJECT_SOURCE_DIR}/src/engine/FileDelivery.cpp
          ${PROJECT_SOURCE_DIR}/src/engine/OutputNaming.cpp
  LIBS rq::platform rq::device_link)
target_include_directories(file_delivery_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(file_delivery_test PRIVATE RQSCAN_DELIVERY_STEP_HOOK=deliveryStepReached)
