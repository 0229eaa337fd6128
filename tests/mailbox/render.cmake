# Message rendering (fixtures made by Python's email package at test time)
# and reply quoting, without windows.
pelliwox_test(test_render SOURCES msgrender_test.cpp replyquote_test.cpp LIBS mailbox_render mailbox_session mail helpers Qt6::Core)
target_compile_definitions(test_render PRIVATE
  PWX_DATA_DIR="${PROJECT_SOURCE_DIR}/data"
  RENDER_FIXTURE_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/make_render_fixtures.py"
  RENDER_ORACLE_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/render_oracle.py"
  UU_ORACLE_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/uu_oracle.py"
  PWX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# Showing messages through the window, against the private Dovecot of the
# mail tests; the text window on the offscreen platform.
pelliwox_test(test_showmsg GUI SOURCES showmsg_test.cpp LIBS pelliwox_app
  ENV PWX_DOVECOT_STATE=${DOVECOT_STATE} FIXTURES dovecot)
target_compile_definitions(test_showmsg PRIVATE PWX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
pelliwox_test(test_textwindow GUI SOURCES win_textwindow_test.cpp LIBS mailbox Qt6::Test)
# The copy of a page, and of an SVG picture, for the desktop's browser.
pelliwox_test(test_browsercopy SOURCES browsercopy_test.cpp svgcopy_test.cpp LIBS mailbox_render helpers Qt6::Core)
# Two processes storing pages, sent copies and addresses in one folder at
# once (stored_driver is one of them).
add_executable(stored_driver stored_driver.cpp)
target_link_libraries(stored_driver PRIVATE composer mailbox_render mail helpers)
pelliwox_test(test_stored SOURCES stored_test.cpp LIBS composer helpers Qt6::Core)
target_compile_definitions(test_stored PRIVATE STORED_DRIVER="$<TARGET_FILE:stored_driver>")
add_dependencies(test_stored stored_driver)
