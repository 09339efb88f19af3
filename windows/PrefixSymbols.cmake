# Gives every name that the linked library object defines, but its interface (tinysong_load and
# the rest), the prefix tinysong_internal_, then writes the object and an archive holding it:
#   cmake -DNM=nm -DOBJCOPY=objcopy -DAR=ar -DPREFIX=_ -DINPUT=linked.o -DOBJECT=tinysong.o
#         -DLIBRARY=libtinysong.a -P PrefixSymbols.cmake
# PREFIX is what the platform puts before a C name ("_" on 32-bit Windows, nothing on x86-64).
# Renamed rather than made local: the C++ inline functions the object carries (std::clamp and
# the like) are COMDAT sections, which COFF linkers find only through a global name. Undefined
# names (the system's functions) are left as they are. Unwind tables go, and every symbol that
# no relocation needs: the ones the partial link leaves undefined but unused (the frame
# registration of libgcc's unwinder) would stop lld-link.
execute_process(COMMAND ${NM} --defined-only --extern-only --format=posix ${INPUT}
  OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" lines "${listing}")
set(renames "")
string(LENGTH "${PREFIX}" prefix_length)
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[^ ]+" name "${line}")
  if(name STREQUAL "" OR name MATCHES "^${PREFIX}tinysong_")
    continue()
  endif()
  string(SUBSTRING "${name}" ${prefix_length} -1 bare)
  string(APPEND renames "${name} ${PREFIX}tinysong_internal_${bare}\n")
endforeach()
get_filename_component(folder "${OBJECT}" DIRECTORY)
file(WRITE "${folder}/renames.txt" "${renames}")
execute_process(COMMAND ${OBJCOPY} --redefine-syms=${folder}/renames.txt --remove-section=.eh_frame --strip-unneeded
  ${INPUT} ${OBJECT} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE "${LIBRARY}")
execute_process(COMMAND ${AR} rcs ${LIBRARY} ${OBJECT} COMMAND_ERROR_IS_FATAL ANY)
