# SPDX-License-Identifier: MIT
# The door recipes (the systemd units, the inetd lines and the DOS node
# script) with the paths of
# an install written into them. Made at configure time for the build tree,
# where the tests read them, and again at install time for the install:
# there the prefix can be another than the configured one (cpack installs
# under /usr, `cmake --install --prefix` where it is told).
set(FOSSILKIT_DOOR_RECIPES systemd/fossil-door.socket systemd/fossil-door@.service
    inetd/fossil-door.inetd.conf systemd/fossil-dos-door.socket
    systemd/fossil-dos-door@.service inetd/fossil-dos-door.inetd.conf dos/fossil-dos-node)
# Where the recipes expect the example door once its user has built it.
set(FOSSILKIT_EXAMPLE_DOOR /usr/local/bin/echo-door)
# Where the DOS door unit expects the door: in its state directory, drive C:.
set(FOSSILKIT_DOS_DOOR /var/lib/fossil-dos-door/DOOR.EXE)

# The recipes from SOURCE_DIR/contrib, for an install at PREFIX with its
# programs in BINDIR and its documents in DOCDIR (each relative to PREFIX
# or absolute), into OUT_DIR.
function(fossilkit_door_recipes source_dir prefix bindir docdir out_dir)
  foreach(dir bindir docdir)
    if(NOT IS_ABSOLUTE "${${dir}}")
      set(${dir} "${prefix}/${${dir}}")
    endif()
  endforeach()
  set(FOSSILKIT_RUN "${bindir}/fossil-run")
  set(FOSSILKIT_EXAMPLES_DIR "${docdir}/examples")
  foreach(recipe ${FOSSILKIT_DOOR_RECIPES})
    get_filename_component(name ${recipe} NAME)
    set(permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    if(recipe MATCHES "^dos/")
      list(APPEND permissions OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
    endif()
    configure_file(${source_dir}/contrib/${recipe}.in ${out_dir}/${name} @ONLY
                   FILE_PERMISSIONS ${permissions})
  endforeach()
endfunction()
