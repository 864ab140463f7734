# Makes the import library of a 32-bit DLL whose stdcall exports carry plain names (linked with
# --kill-at). The import library that ld writes for such a DLL has plain symbols too, but a caller
# compiled against the header asks for the decorated ones ("_ConvertToUtf8@8"). This one has the
# decorated symbols, each importing the plain name.
#
#   cmake -DDLLTOOL=... -DDEF=ld.def -DDLL=name.dll -DIMPLIB=libname.dll.a -P WindowsImportLibrary.cmake
#
# DEF is what ld wrote with --output-def: "Name = Name@8 @1" for a stdcall export, "Name @2" for
# any other.
foreach(var DLLTOOL DEF DLL IMPLIB)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "WindowsImportLibrary.cmake: ${var} is not set")
  endif()
endforeach()

file(STRINGS "${DEF}" lines)
set(exports "LIBRARY \"${DLL}\"\nEXPORTS\n")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]+[^ \t]+[ \t]*=[ \t]*([^ \t]+)")
    string(APPEND exports "    ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^[ \t]+([^ \t=]+)")
    string(APPEND exports "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
file(WRITE "${DEF}.import" "${exports}")
execute_process(
  COMMAND "${DLLTOOL}" --kill-at --input-def "${DEF}.import" --dllname "${DLL}"
          --output-lib "${IMPLIB}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dlltool failed (${status})")
endif()
