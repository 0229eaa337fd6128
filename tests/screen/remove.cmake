# Remove To Folder in the window, against a server that does not dot-stuff
# and with the received folder on a small disk (tmpfs: root only): nothing
# deleted that was not saved whole, the report names what stayed.
add_test(NAME screen_remove COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/remove_screen.py
         $<TARGET_FILE:pelliwox> ${PROJECT_SOURCE_DIR}/data ${CMAKE_CURRENT_BINARY_DIR}/remove --wm openbox)
set_tests_properties(screen_remove PROPERTIES TIMEOUT 900)
