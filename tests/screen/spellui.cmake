# The spell suite's windows in each of the fifteen interface languages, with
# the program's font and with 11-point fonts set for the language, under a
# window manager: every label, button, check box, group title and tab read
# whole off the screen.
set(SPELLUI_LANGUAGES english swedish brazilian afrikaans german spanish russian czech dutch danish polish
    norwegian french italian estonian)
set(language 0)
foreach(name ${SPELLUI_LANGUAGES})
  add_test(NAME screen_spellui_${name} COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/spellui_screen.py
           $<TARGET_FILE:spellui_demo> ${SYNTARO_LXT} ${CMAKE_CURRENT_BINARY_DIR}/spellui --language ${language})
  set_tests_properties(screen_spellui_${name} PROPERTIES TIMEOUT 900)
  math(EXPR language "${language} + 1")
endforeach()
