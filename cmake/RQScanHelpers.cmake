# Small helpers shared by every layer's CMakeLists.

# rq_add_subdirectories(<dir>...): adds each folder that has a CMakeLists.txt, so a layer
# can be laid down before its code exists.
function(rq_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# rq_add_test(<name> LABELS <label>... SOURCES <file>... [LIBS <target>...] [TIMEOUT <s>])
# One GoogleTest executable registered as one CTest test with the given labels
# (unit, link, e2e, netns, gui).
function(rq_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()

# rq_add_layer(<name> [DEPS <target>...] [PRIVATE_DEPS <target>...]): one static library per
# layer, made of every .cpp file in the layer's folder, with the alias rq::<name>. Headers are
# included as "<layer>/<File>.h". Several people add files to one layer at a time, hence the glob.
function(rq_add_layer name)
  cmake_parse_arguments(L "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(rq_${name} STATIC ${sources})
  add_library(rq::${name} ALIAS rq_${name})
  target_include_directories(rq_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(rq_${name} PUBLIC ${L_DEPS} Threads::Threads PRIVATE ${L_PRIVATE_DEPS})
endfunction()

# rq_add_ui(<subsystem> [DEPS <target>...]): the Qt classes of one subsystem's ui/ folder as the
# static library rq::<subsystem>_ui, made of the folder's .cpp, .h and Designer .ui files.
# Only the GUI build adds these folders.
function(rq_add_ui name)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ui)
  add_library(rq_${name}_ui STATIC ${sources})
  add_library(rq::${name}_ui ALIAS rq_${name}_ui)
  set_target_properties(rq_${name}_ui PROPERTIES AUTOMOC ON AUTOUIC ON)
  target_include_directories(rq_${name}_ui PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(rq_${name}_ui PUBLIC ${L_DEPS} Qt6::Widgets)
endfunction()

# rq_add_gui_test(<name> SOURCES <file>... [LIBS <target>...] [LABELS <label>...] [TIMEOUT <s>]
#                 [DBUS] [COMMAND_PREFIX <program> <argument>...])
# A GoogleTest executable that drives real widgets: label gui, the offscreen platform, and a
# main (tests/support/gui) that makes the app's RQApplication with private XDG folders first.
# DBUS runs it inside dbus-run-session, on a session bus of its own; COMMAND_PREFIX runs it
# through another program; a prefix whose program was not found is dropped.
function(rq_add_gui_test name)
  cmake_parse_arguments(T "DBUS" "TIMEOUT" "LABELS;SOURCES;LIBS;COMMAND_PREFIX" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC ON
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} rq::gui_test_main Qt6::Test Qt6::Widgets
                        GTest::gtest Threads::Threads)
  if(T_DBUS AND NOT T_COMMAND_PREFIX)
    set(T_COMMAND_PREFIX dbus-run-session --)
  endif()
  if(T_COMMAND_PREFIX)
    list(GET T_COMMAND_PREFIX 0 prefix_program)
    if(NOT prefix_program)
      set(T_COMMAND_PREFIX)
    endif()
  endif()
  add_test(NAME ${name} COMMAND ${T_COMMAND_PREFIX} $<TARGET_FILE:${name}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "gui;${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
