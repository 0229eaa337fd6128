# The helpers that work on the windows' controls (the editor history and the
# HTML colouring) and the titles of the program's boxes, under a widgets
# application on the offscreen platform.
pelliwox_test(test_helpers_ui GUI SOURCES edhistory_test.cpp htmlcolour_test.cpp titles_test.cpp LIBS helpers_ui Qt6::Test)
