# What `cmake --install` lays out, and the Debian package CPack builds from it:
#   bin/                          orx-agent, orx-assets (and orx-doctor)
#   lib/systemd/user/             orx-agent.service, where `systemctl --user` finds it
#   share/orx-agent/launchd/      com.vexlo.orx-agent.plist, the macOS LaunchAgent
#   share/doc/orx-agent/          README.md, copyright, changelog.gz, examples/agent.env
# Included once every program's target is defined.
set(ORX_PACKAGE_NAME orx-agent)
set(ORX_DOC_DESTINATION share/doc/${ORX_PACKAGE_NAME})
set(ORX_PACKAGE_MAINTAINER "ORX agent maintainers <orx-agent@vexlo.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(orx_installed_programs orx-agent orx-assets)
if(TARGET orx-doctor)
    list(APPEND orx_installed_programs orx-doctor)
endif()
install(TARGETS ${orx_installed_programs} RUNTIME DESTINATION bin)
# Builds what the installation takes and nothing else (no tests, no benchmarks).
add_custom_target(orx_installed_programs DEPENDS ${orx_installed_programs})

install(FILES README.md packaging/copyright DESTINATION ${ORX_DOC_DESTINATION})
install(FILES packaging/agent.env DESTINATION ${ORX_DOC_DESTINATION}/examples)

# Files made when the installation runs, written straight to their place (so that concurrent
# installations of one build tree share no file), readable by all. `code` writes ${target}.
function(orx_install_made destination name code)
    install(CODE "
        set(target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
        message(STATUS \"Installing: \${target}\")
        file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}\")
        ${code}
        file(CHMOD \"\${target}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${target}\")
    ")
endfunction()

# The changelog compressed as Debian wants it: gzip -9, without the file's name and time.
orx_install_made(${ORX_DOC_DESTINATION} changelog.gz "
    execute_process(COMMAND gzip -9 -n -c \"${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog\"
                    OUTPUT_FILE \"\${target}\" COMMAND_ERROR_IS_FATAL ANY)")

# The service files name the programs by their installed path, known only when the installation
# runs (`cmake --install --prefix DIR`, or /usr in the package).
foreach(service orx-agent.service:lib/systemd/user
                com.vexlo.orx-agent.plist:share/${ORX_PACKAGE_NAME}/launchd)
    string(REPLACE ":" ";" service ${service})
    list(GET service 0 name)
    list(GET service 1 destination)
    orx_install_made(${destination} ${name} "
        set(ORX_BIN_DIR \"\${CMAKE_INSTALL_PREFIX}/bin\")
        set(ORX_DOC_DIR \"\${CMAKE_INSTALL_PREFIX}/${ORX_DOC_DESTINATION}\")
        configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/packaging/${name}.in\" \"\${target}\" @ONLY)")
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ORX_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Vexlo)
set(CPACK_PACKAGE_CONTACT ${ORX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "agent linking a workstation's automation engine to the ORX server")
# Lines of at most 80 characters, as the control file wants them.
set(CPACK_PACKAGE_DESCRIPTION
    "orx-agent runs on a tester's workstation beside the Vexlo Functional
automation engine. It authenticates, registers the workstation with the ORX
server over a WebSocket, launches the engine, relays the server's engine
commands, carries out file actions on suite folders and downloads versioned
asset folders. orx-assets creates, saves, publishes and downloads those assets
from the command line. A systemd user unit runs the agent in the desktop
session.")
# The package's installation runs with the prefix /usr (and DESTDIR at the staging folder), so
# the service files name /usr/bin.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ORX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' packages, found by dpkg-shlibdeps from the programs' dynamic links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The system's trusted certificates for every TLS connection.
set(CPACK_DEBIAN_PACKAGE_DEPENDS ca-certificates)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# No maintainer scripts: each user who wants the service enables the unit; the package never does.
include(CPack)
