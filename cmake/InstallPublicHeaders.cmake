# Installs the public headers: src/Vellumark.h and every header of the
# project that it includes, directly or not, under include/vellumark/ with
# their folders. Their includes of one another become <vellumark/...>, so a
# host's include path gains only the vellumark/ folder.
#
# Runs at install time with VM_SOURCE_DIR (the src/ folder) and VM_INCLUDE_DIR
# (the include folder, relative to the install prefix) set; the build runs it
# too (cmake -P) with VM_HEADER_DESTINATION, so that the example host compiles
# against the very headers a host gets. A file is written only when it
# changes.

if(DEFINED VM_HEADER_DESTINATION)
    set(destination "${VM_HEADER_DESTINATION}/vellumark")
else()
    set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${VM_INCLUDE_DIR}/vellumark")
endif()
set(pending "Vellumark.h")
set(done "")
while(pending)
    list(POP_FRONT pending header)
    list(FIND done "${header}" seen)
    if(NOT seen EQUAL -1)
        continue()
    endif()
    list(APPEND done "${header}")
    if(NOT EXISTS "${VM_SOURCE_DIR}/${header}")
        message(FATAL_ERROR "public header ${header} not found in ${VM_SOURCE_DIR}")
    endif()
    file(READ "${VM_SOURCE_DIR}/${header}" text)
    # Dependencies' headers would make every host need their development files.
    string(REGEX MATCH "#[ \t]*include[ \t]*<[^>]*/[^>]*>" foreign "${text}")
    if(foreign)
        message(FATAL_ERROR "public header ${header} includes a dependency's header: ${foreign}")
    endif()
    string(REGEX MATCHALL "#[ \t]*include[ \t]*\"[^\"]+\"" includes "${text}")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE ".*\"([^\"]+)\"" "\\1" included "${line}")
        list(APPEND pending "${included}")
    endforeach()
    string(REGEX REPLACE "#([ \t]*)include([ \t]*)\"([^\"]+)\"" "#\\1include\\2<vellumark/\\3>" text "${text}")
    get_filename_component(folder "${destination}/${header}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    set(old "")
    if(EXISTS "${destination}/${header}")
        file(READ "${destination}/${header}" old)
    endif()
    if(NOT DEFINED VM_HEADER_DESTINATION)
        message(STATUS "Installing: ${destination}/${header}")
    endif()
    if(NOT old STREQUAL text)
        file(WRITE "${destination}/${header}" "${text}")
    endif()
endwhile()
