# The boot maintenance manager's sources and its forms package, generated from Bmm.forms.
set(bmm_gen ${FW_GEN_DIR}/setup/app)
add_custom_command(
  OUTPUT ${bmm_gen}/BmmForms.h ${bmm_gen}/BmmForms.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${bmm_gen}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/formsgen.py
          ${CMAKE_CURRENT_SOURCE_DIR}/Bmm.forms --stem Bmm
          --header ${bmm_gen}/BmmForms.h --source ${bmm_gen}/BmmForms.cpp
  DEPENDS Bmm.forms Bmm.strings ${CMAKE_SOURCE_DIR}/tools/formsgen.py
          ${CMAKE_SOURCE_DIR}/tools/hiistrings.py
  COMMENT "forms setup/app/Bmm"
  VERBATIM)
add_custom_target(bmm_forms DEPENDS ${bmm_gen}/BmmForms.h ${bmm_gen}/BmmForms.cpp)
set(bmm_sources BmmConfig.cpp BmmMenus.cpp BmmDescriptions.cpp BmmOptions.cpp BmmPages.cpp BmmConsoles.cpp
    BmmConsoleMenus.cpp BmmTerminals.cpp BmmGotos.cpp ${bmm_gen}/BmmForms.cpp ${bmm_gen}/BmmForms.h)
set(bmm_libs setup_bootmanager setup_fileexplorer setup_hiiforms commonlib_loadoption commonlib_format)
