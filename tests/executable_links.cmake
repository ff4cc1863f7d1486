# Run by ctest (cmake -P): the executable's shared libraries, its own and
# theirs, hold none of the libdnf module's (libdnf, libsolv, librepo, GLib),
# which only sorvik-dnf.so loads, for the modes that use it; the module's
# hold them all, so that the check is seen to read what it names.
#   -DEXECUTABLE=... -DMODULE=...
set(module_only dnf solv repo glib-2.0 gobject-2.0 gio-2.0)

function(libraries_of out file)
  file(GET_RUNTIME_DEPENDENCIES RESOLVED_DEPENDENCIES_VAR resolved
       UNRESOLVED_DEPENDENCIES_VAR unresolved
       EXECUTABLES ${file})
  set(names "")
  foreach(path IN LISTS resolved unresolved)
    get_filename_component(name "${path}" NAME)
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(holds out names library)
  set(found FALSE)
  foreach(name IN LISTS names)
    if(name MATCHES "^lib${library}\\.so")
      set(found TRUE)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

libraries_of(executable_libraries "${EXECUTABLE}")
libraries_of(module_libraries "${MODULE}")
foreach(library IN LISTS module_only)
  holds(in_executable "${executable_libraries}" ${library})
  if(in_executable)
    message(FATAL_ERROR "${EXECUTABLE} links lib${library}: ${executable_libraries}")
  endif()
  holds(in_module "${module_libraries}" ${library})
  if(NOT in_module)
    message(FATAL_ERROR "${MODULE} does not link lib${library}: the check misreads")
  endif()
endforeach()
