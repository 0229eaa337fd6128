# The mailbox window and the main routine's windows; retrieval through the
# window against the private Dovecot of the mail tests.
pelliwox_test(test_mainwindow GUI SOURCES mainwindow_test.cpp LIBS pelliwox_app session_gen)
pelliwox_test(test_retrieval GUI SOURCES retrieval_window_test.cpp LIBS pelliwox_app
  ENV PWX_DOVECOT_STATE=${DOVECOT_STATE} FIXTURES dovecot)
target_compile_definitions(test_retrieval PRIVATE PWX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# The real program, pulling unattended.
pelliwox_test(test_pull SOURCES pull_test.cpp LIBS Qt6::Core
  ENV PWX_DOVECOT_STATE=${DOVECOT_STATE} FIXTURES dovecot)
add_dependencies(test_pull pelliwox)
target_compile_definitions(test_pull PRIVATE PWX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  PWX_PROGRAM="$<TARGET_FILE:pelliwox>")
# Not a test: draws the main window with synthetic rows (tools/mainwindow-screenshot.sh).
add_executable(mainwindow_shot mainwindow_shot.cpp)
target_link_libraries(mainwindow_shot PRIVATE pelliwox_app Qt6::Widgets)
# Spam Check through the window: its boxes and marks.
pelliwox_test(test_spamcheck GUI SOURCES spamcheck_window_test.cpp LIBS pelliwox_app)
# Spam Check on the screen, against a scripted server that logs its deletions.
add_test(NAME screen_spamcheck COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/screen/spamcheck_screen.py
         $<TARGET_FILE:pelliwox> ${PROJECT_SOURCE_DIR}/data ${CMAKE_CURRENT_BINARY_DIR}/spamcheck --wm openbox)
set_tests_properties(screen_spamcheck PROPERTIES TIMEOUT 900)
