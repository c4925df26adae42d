# The packages as a technician gets them: KESPA.ZIP for FreeDOS (contents, a rebuild from
# its own sources, a run in DOSBox) and the Debian package built with CPack (contents,
# the man page, lintian), and the same bytes from builds on other days. A tool missing is a
# failure: scripts/test-packages installs them all.

set(package_script ${CMAKE_CURRENT_LIST_DIR}/package/package_tests.py)
set(package_work ${CMAKE_CURRENT_BINARY_DIR}/package)
set(package_options --source ${CMAKE_SOURCE_DIR} --work ${package_work}
                    --version ${PROJECT_VERSION} --generator ${CMAKE_GENERATOR}
                    --compiler ${CMAKE_CXX_COMPILER})

if(TARGET kespa_freedos_package)
    foreach(case freedos_contents freedos_rebuild freedos_dosbox)
        add_test(NAME package.${case}
                 COMMAND ${Python3_EXECUTABLE} ${package_script} ${case} ${package_options}
                         --zip ${CMAKE_BINARY_DIR}/KESPA.ZIP
                         --program ${CMAKE_BINARY_DIR}/dos/KESPA.COM)
        set_tests_properties(package.${case} PROPERTIES TIMEOUT 300)
    endforeach()
    set_tests_properties(package.freedos_dosbox PROPERTIES LABELS dosbox)
endif()

# kespa is built afresh, without the sanitizers of this tree, as a user builds it.
add_test(NAME package.deb_build COMMAND ${Python3_EXECUTABLE} ${package_script} deb_build
                                        ${package_options})
set_tests_properties(package.deb_build PROPERTIES FIXTURES_SETUP kespa_deb TIMEOUT 600)
foreach(case deb_contents man_page deb_lintian)
    add_test(NAME package.${case}
             COMMAND ${Python3_EXECUTABLE} ${package_script} ${case} ${package_options})
    set_tests_properties(package.${case} PROPERTIES FIXTURES_REQUIRED kespa_deb TIMEOUT 600)
endforeach()

# The arm64 package, cross-built by scripts/deb-arm64 (the arm64 machine runs it in the vm
# cases): its name, an aarch64 program, and lintian as for this machine's.
add_test(NAME package.deb_build_arm64
         COMMAND ${Python3_EXECUTABLE} ${package_script} deb_build ${package_options}
                 --architecture arm64)
set_tests_properties(package.deb_build_arm64 PROPERTIES FIXTURES_SETUP kespa_deb_arm64
                                                        TIMEOUT 600 LABELS arm64)
foreach(case deb_contents deb_lintian)
    add_test(NAME package.${case}_arm64
             COMMAND ${Python3_EXECUTABLE} ${package_script} ${case} ${package_options}
                     --architecture arm64)
    set_tests_properties(package.${case}_arm64 PROPERTIES FIXTURES_REQUIRED kespa_deb_arm64
                                                          TIMEOUT 600 LABELS arm64)
endforeach()
if(TARGET kespa_dos)
    add_test(NAME package.cross_build_arm64
             COMMAND ${Python3_EXECUTABLE} ${package_script} cross_build ${package_options}
                     --architecture arm64 --program ${CMAKE_BINARY_DIR}/dos/KESPA.COM)
    set_tests_properties(package.cross_build_arm64 PROPERTIES TIMEOUT 600 LABELS "build;arm64")
endif()
set(KESPA_ARM64_DEB ${package_work}/deb-arm64/packages/kespa_${PROJECT_VERSION}_arm64.deb)

# KESPA.COM, KESPA.ZIP, KESPA.EFI and KESPA-EFI.ZIP built on two days and rebuilt twice.
if(TARGET kespa_freedos_package AND TARGET kespa_uefi_package)
    add_test(NAME package.reproducible
             COMMAND ${Python3_EXECUTABLE} ${package_script} reproducible ${package_options}
                     --faketime ${KESPA_LIBFAKETIME})
    set_tests_properties(package.reproducible PROPERTIES TIMEOUT 600 LABELS build)
endif()
