# A window closed while the composer sends, at two screen sizes, against an
# SMTP server that holds back its answer to the message: the main window
# waits for a late 250 (a sent copy, no box, then the program ends); the
# composer closed, or the main window closed, against a server that never
# answers: no box while the send runs, then the composer back with the
# unknown outcome, and quitting keeps what was typed as a draft.
foreach(size 1600x1000 1280x800)
  foreach(road main-late composer-silent main-silent)
    add_test(NAME screen_sending_${road}_${size}
      COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/sending_screen.py
              $<TARGET_FILE:pelliwox> ${PROJECT_SOURCE_DIR}/data ${CMAKE_CURRENT_BINARY_DIR}/sending-${road}-${size}
              --road ${road} --wm openbox --size ${size})
    set_tests_properties(screen_sending_${road}_${size} PROPERTIES TIMEOUT 900)
  endforeach()
endforeach()
