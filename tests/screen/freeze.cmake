# The window never freezes, at two screen sizes: a click made while slow work
# runs (Say with a sound device that does not answer, the first viewer, a
# check, Spam Check, Remove To Folder, a send and the address book's wait for
# its folder's lock) is taken before the work ends; each click's time to its
# effect is printed ("latency: ..."). The lock's wait ends each way: given up
# (send), run out (lockout), had once the holder lets go (lockgone).
foreach(size 1920x1080 1280x800)
  foreach(road say viewer check spamcheck remove send lockout lockgone)
    add_test(NAME screen_freeze_${road}_${size}
      COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/freeze_screen.py
              $<TARGET_FILE:pelliwox> ${PROJECT_SOURCE_DIR}/data ${CMAKE_CURRENT_BINARY_DIR}/freeze-${road}-${size}
              --road ${road} --wm openbox --size ${size})
    set_tests_properties(screen_freeze_${road}_${size} PROPERTIES TIMEOUT 900)
  endforeach()
endforeach()
