# Keys typed while the window manager holds a click go where the click put
# the focus, every key (Return and Ctrl keys among them), into the body and
# into Subject, at two screen sizes.
foreach(size 1600x1000 1280x800)
  add_test(NAME screen_keys_${size} COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/keys_screen.py
           $<TARGET_FILE:pelliwox> ${PROJECT_SOURCE_DIR}/data ${CMAKE_CURRENT_BINARY_DIR}/keys-${size}
           --wm openbox --size ${size})
  set_tests_properties(screen_keys_${size} PROPERTIES TIMEOUT 900)
endforeach()
# A new user's first mail from a program folder holding only what the build
# puts there: a reply and a forward of a received page whose head sets its own
# base, and a new message from a mail link on the command line, read at an
# SMTP sink: HTML beside its text, the lines written, no markup as text, no
# head of the received page in the quote.
foreach(size 1600x1000 1280x800)
  add_test(NAME screen_fresh_${size} COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/fresh_screen.py
           $<TARGET_FILE:pelliwox> ${PROJECT_SOURCE_DIR}/data ${CMAKE_CURRENT_BINARY_DIR}/fresh-${size}
           --wm openbox --size ${size})
  set_tests_properties(screen_fresh_${size} PROPERTIES TIMEOUT 900)
endforeach()
