# The program under a small file size limit (ulimit -f): the CSV export that
# passes it fails with its reason in a box, and the program goes on.
add_test(NAME screen_filesize COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/filesize_screen.py
         $<TARGET_FILE:pelliwox> ${PROJECT_SOURCE_DIR}/data ${CMAKE_CURRENT_BINARY_DIR}/filesize --wm openbox)
set_tests_properties(screen_filesize PROPERTIES TIMEOUT 900)
