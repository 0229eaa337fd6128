# Boxes as a desktop shows them, at two screen sizes: the viewer's print
# preview and no-printer boxes over the viewer, with the error icon and a
# close button only, each saying what the click did and what the other
# click does, once; the composer's question with the question icon.
foreach(size 1920x1080 1280x800)
  add_test(NAME screen_boxes_${size}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/boxes_screen.py
            $<TARGET_FILE:pelliwox> ${PROJECT_SOURCE_DIR}/data ${CMAKE_CURRENT_BINARY_DIR}/boxes-${size}
            --wm openbox --size ${size})
  set_tests_properties(screen_boxes_${size} PROPERTIES TIMEOUT 900)
endforeach()
