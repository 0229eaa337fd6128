# A new user's first steps at two screen sizes: F1 at start-up, the hosts
# window's whole column titles, an account typed into the highlighted first
# cell as the window opens (at paste speed and at a person's) or after a
# click on it, kept, asked about on Revert and Close, saved and read back by
# a pull.
function(add_hosts_screen_test name size first delay)
  add_test(NAME ${name} COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/hosts_screen.py
           $<TARGET_FILE:pelliwox> ${PROJECT_SOURCE_DIR}/data ${CMAKE_CURRENT_BINARY_DIR}/${name}
           --wm openbox --size ${size} --first ${first} --delay ${delay})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()
foreach(size 1600x1000 1280x800)
  add_hosts_screen_test(screen_hosts_${size} ${size} type 25)
  add_hosts_screen_test(screen_hosts_slow_${size} ${size} type 120)
  add_hosts_screen_test(screen_hosts_click_${size} ${size} click 25)
endforeach()
# Windows that fit, at the same two sizes: plain separators in a popup menu,
# a long caption whole in its window's title bar.
foreach(size 1600x1000 1280x800)
  add_test(NAME screen_layout_${size} COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/layout_screen.py
           $<TARGET_FILE:pelliwox> ${PROJECT_SOURCE_DIR}/data ${CMAKE_CURRENT_BINARY_DIR}/layout-${size}
           --wm openbox --size ${size})
  set_tests_properties(screen_layout_${size} PROPERTIES TIMEOUT 900)
endforeach()
