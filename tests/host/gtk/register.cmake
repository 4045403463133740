# The desktop host's tests need a display and a session bus of their own: they run as one
# process (GTK starts once per process) in surroundings of their own, see
# scripts/with-test-services.sh.

file(GLOB _gtk_test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(gtk_host_tests ${_gtk_test_srcs})
target_link_libraries(gtk_host_tests PRIVATE parlowen_host_gtk parlowen_test_paths parlowen_test_sshd GTest::gtest GTest::gtest_main GTest::gmock)
target_include_directories(gtk_host_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
# The process test starts the real executable.
add_dependencies(gtk_host_tests parlowen)
add_test(NAME gtk_host_tests
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/with-test-services.sh $<TARGET_FILE:gtk_host_tests>)
set_tests_properties(gtk_host_tests PROPERTIES TIMEOUT 600)
