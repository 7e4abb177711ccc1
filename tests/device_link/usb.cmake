# USB transport and USB dispatch against the scripted USB host (tests/support), which only tests
# use; the discovery tests link it too.
add_library(rq_fake_usb STATIC ${PROJECT_SOURCE_DIR}/tests/support/FakeUsbBackend.cpp)
target_include_directories(rq_fake_usb PUBLIC ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(rq_fake_usb PUBLIC rq::device_link)

rq_add_test(usb_transport_test LABELS unit SOURCES UsbTransportTest.cpp LIBS rq_fake_usb TIMEOUT 120)
rq_add_test(usb_dispatch_test LABELS unit SOURCES UsbDispatchTest.cpp LIBS rq_fake_usb TIMEOUT 120)

# The simulated scanner behind the fake USB host, driven as a session drives the link.
if(TARGET rq_sim_model)
  find_package(JPEG REQUIRED)
  add_library(rq_fake_usb_sim STATIC ${PROJECT_SOURCE_DIR}/tests/support/SimUsbFunction.cpp)
  target_link_libraries(rq_fake_usb_sim PUBLIC rq_fake_usb rq::sim_model)
  rq_add_test(usb_sim_conversation_test LABELS unit
              SOURCES UsbSimConversationTest.cpp ${PROJECT_SOURCE_DIR}/tests/sim/SimTestSupport.cpp
              LIBS rq_fake_usb_sim JPEG::JPEG TIMEOUT 120)
  target_include_directories(usb_sim_conversation_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/sim)
endif()
