# Writes, after the DLL is linked, the module-definition file of the SDK and the import libraries
# made from it:
#
#   cmake -DDEF_IN=ld.def -DDLL=name.dll -DDEF=name.def [-DDLLTOOL=... -DIMPLIB=libname.dll.a]
#         [-DLLVM_DLLTOOL=... -DMACHINE=i386|i386:x86-64 -DMSVC_LIB=name.lib]
#         -P WindowsImportLibrary.cmake
#
# DEF_IN is what ld wrote with --output-def: "Name = Name@8 @1" for a 32-bit stdcall export,
# "Name @2" for any other. DEF lists each export as the compiler names it ("ConvertToUtf8@8" for a
# 32-bit stdcall function, the plain name on 64-bit), which is what an import library made with
# --kill-at / -k needs: the DLL exports the plain names only (it is linked with --kill-at), while
# a caller compiled against the header asks for the decorated symbol ("_ConvertToUtf8@8"). The
# import libraries written from DEF carry the decorated symbols, each importing the plain name:
#   - IMPLIB with DLLTOOL (GNU dlltool, for MinGW linkers; only needed on 32-bit, where ld's own
#     import library would have the plain symbols),
#   - MSVC_LIB with LLVM_DLLTOOL (llvm-dlltool, whose import libraries are those of lib.exe:
#     short import members with the name type "undecorate" on 32-bit).
foreach(var DEF_IN DLL DEF)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "WindowsImportLibrary.cmake: ${var} is not set")
  endif()
endforeach()

file(STRINGS "${DEF_IN}" lines)
set(exports "LIBRARY \"${DLL}\"\nEXPORTS\n")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]+[^ \t]+[ \t]*=[ \t]*([^ \t]+)")
    string(APPEND exports "    ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^[ \t]+([^ \t=]+)")
    string(APPEND exports "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
file(WRITE "${DEF}" "${exports}")

function(run_tool what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status})")
  endif()
endfunction()

if(DEFINED IMPLIB)
  run_tool(dlltool "${DLLTOOL}" --kill-at --input-def "${DEF}" --dllname "${DLL}"
           --output-lib "${IMPLIB}")
endif()
if(DEFINED MSVC_LIB)
  run_tool(llvm-dlltool "${LLVM_DLLTOOL}" -m "${MACHINE}" -k -d "${DEF}" -D "${DLL}" -l "${MSVC_LIB}")
endif()
