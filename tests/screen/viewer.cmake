# The viewer beside the main window at two screen sizes: its place, Home and
# End in the list, Ctrl+Enter (fetched again, a refused fetch shown), a column
# search in a sorted list, a new composer's caret, the reading face after a
# preview, and quitting with an unsaved composer.
foreach(size 1600x1000 1280x800)
  add_test(NAME screen_viewer_${size}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/viewer_screen.py
            $<TARGET_FILE:pelliwox> ${PROJECT_SOURCE_DIR}/data ${CMAKE_CURRENT_BINARY_DIR}/viewer-${size}
            --wm openbox --size ${size})
  # Its steps take three minutes on a loaded machine: room to spare.
  set_tests_properties(screen_viewer_${size} PROPERTIES TIMEOUT 900)
endforeach()
# Closing the viewer, or a new preview, over a page typed into asks first
# (Cancel, No, Yes); an unchanged page closes without a question.
add_test(NAME screen_viewer_edits
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/viewedits_screen.py
          $<TARGET_FILE:pelliwox> ${PROJECT_SOURCE_DIR}/data ${CMAKE_CURRENT_BINARY_DIR}/viewedits
          --wm openbox --size 1280x800)
set_tests_properties(screen_viewer_edits PROPERTIES TIMEOUT 900)
