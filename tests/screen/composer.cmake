# The composer's small windows on a real display under a window manager: the
# address book editor's title line (title and hint apart), Load Draft's pick
# over the composer without the check mode's option, the Find and Replace
# question wide enough for its caption, and one caret (no second one
# blinking in SMTP Host while To or the body has the keys), and keys typed
# after a click into the body going there while the window manager still
# holds the click.
add_test(NAME screen_composer COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/composer_screen.py
         $<TARGET_FILE:pelliwox> ${PROJECT_SOURCE_DIR}/data ${CMAKE_CURRENT_BINARY_DIR} --wm openbox)
set_tests_properties(screen_composer PROPERTIES TIMEOUT 900)
# A message from start to end as a person writes it: address, subject, a click
# into the body that the window manager is slow to pass on, an HTML body with
# entities, a link with "&" and a list, the caret up from the empty last line,
# a picture inserted through the file dialog, Preview and Save to Composer, a draft saved and loaded, sent to an SMTP sink:
# no box on the way, and the draft and the HTML part that arrives are the
# body written character for character, the picture referred to by its cid.
add_test(NAME screen_composer_road COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/road_screen.py
         $<TARGET_FILE:pelliwox> ${PROJECT_SOURCE_DIR}/data ${CMAKE_CURRENT_BINARY_DIR}/road --wm openbox)
set_tests_properties(screen_composer_road PROPERTIES TIMEOUT 900)
# A draft saved with its addresses, subject, body and an attachment, the
# composer emptied, and the draft loaded from Load Draft's list by keys
# (Return at once) and by a click: the composer holds what was saved, and
# the loaded draft goes out as the message sent directly did.
add_test(NAME screen_draft COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/draft_screen.py
         $<TARGET_FILE:pelliwox> ${PROJECT_SOURCE_DIR}/data ${CMAKE_CURRENT_BINARY_DIR}/draft --wm openbox)
set_tests_properties(screen_draft PROPERTIES TIMEOUT 900)
