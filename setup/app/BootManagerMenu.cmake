# The boot manager menu's forms package, generated from its forms source; the setup image's
# compiles wait for the generated header.
set(boot_menu_gen ${FW_GEN_DIR}/setup/app)
set(boot_menu_forms ${boot_menu_gen}/BootManagerMenuForms.cpp ${boot_menu_gen}/BootManagerMenuForms.h)
add_custom_command(
  OUTPUT ${boot_menu_forms}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${boot_menu_gen}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/formsgen.py
          ${CMAKE_CURRENT_SOURCE_DIR}/BootManagerMenu.forms --stem BootManagerMenu
          --header ${boot_menu_gen}/BootManagerMenuForms.h
          --source ${boot_menu_gen}/BootManagerMenuForms.cpp
  DEPENDS BootManagerMenu.forms BootManagerMenu.strings ${CMAKE_SOURCE_DIR}/tools/formsgen.py
          ${CMAKE_SOURCE_DIR}/tools/hiistrings.py
  COMMENT "forms setup/app/BootManagerMenu"
  VERBATIM)
add_custom_target(boot_manager_menu_forms DEPENDS ${boot_menu_forms})
cmake_language(DEFER CALL add_dependencies setup_gen boot_manager_menu_forms)
