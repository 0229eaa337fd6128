# Windows that tell what failed, at both screen sizes: a desktop opener that
# finds nothing to open with (Enter in browser mode, the viewer's print
# preview), no printer, the text window's whole bottom bar (summary and
# report), the viewer's title after a mark from the list, the preview of a
# message without a subject, and the style designer's preview of a picture
# from another site's web folder.
foreach(size 1600x1000 1280x800)
  add_test(NAME screen_tell_${size}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tell_screen.py
            $<TARGET_FILE:pelliwox> ${PROJECT_SOURCE_DIR}/data ${CMAKE_CURRENT_BINARY_DIR}/tell-${size}
            --wm openbox --size ${size})
  set_tests_properties(screen_tell_${size} PROPERTIES TIMEOUT 900)
endforeach()
